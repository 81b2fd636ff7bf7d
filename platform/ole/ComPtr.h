#pragma once

#include "Unknown.h"

#include <cstddef>
#include <type_traits>
#include <utility>

namespace ole {

// Owning, counted reference to an interface. Copying takes another reference,
// moving hands the one over, the destructor releases it.
// Rules: never call Release on a pointer a ComPtr holds, never delete an object, and
// never wrap `this` during construction (the count would go back to zero).
template <class T>
class ComPtr {
public:
    ComPtr() noexcept = default;
    ComPtr(std::nullptr_t) noexcept {}
    // Takes a new reference to p (AddRef).
    explicit ComPtr(T* p) noexcept : p_(p) { if (p_) p_->AddRef(); }
    ComPtr(const ComPtr& other) noexcept : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    // Widening only (ICounter to IDispatch); anything else goes through as<U>().
    template <class U>
        requires std::is_convertible_v<U*, T*>
    ComPtr(const ComPtr<U>& other) noexcept : ComPtr(static_cast<T*>(other.get())) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(const ComPtr& other) noexcept
    {
        ComPtr(other).swap(*this);
        return *this;
    }
    ComPtr& operator=(ComPtr&& other) noexcept
    {
        ComPtr(std::move(other)).swap(*this);
        return *this;
    }
    ComPtr& operator=(std::nullptr_t) noexcept
    {
        reset();
        return *this;
    }

    // Adopts a reference the caller already owns (no AddRef).
    static ComPtr attach(T* p) noexcept
    {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    // Gives the reference up to the caller, who must release it (for out parameters).
    [[nodiscard]] T* detach() noexcept { return std::exchange(p_, nullptr); }

    void reset() noexcept
    {
        if (T* p = std::exchange(p_, nullptr))
            p->Release();
    }
    void swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

    // Releases what is held and returns the slot for a function that fills in a
    // new reference (QueryInterface, a factory).
    T** put() noexcept
    {
        reset();
        return &p_;
    }
    void** putVoid() noexcept { return reinterpret_cast<void**>(put()); }

    T* get() const noexcept { return p_; }
    T* operator->() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }

    // Asks the object for interface U; empty when it has none.
    template <class U>
    ComPtr<U> as() const
    {
        ComPtr<U> r;
        if (p_)
            p_->QueryInterface(uuidof<U>(), r.putVoid());
        return r;
    }
    HRESULT queryInterface(const GUID& iid, void** object) const
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        return p_ ? p_->QueryInterface(iid, object) : E_POINTER;
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.p_ == b.p_; }
    friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.p_ == nullptr; }

private:
    T* p_ = nullptr;
};

} // namespace ole
