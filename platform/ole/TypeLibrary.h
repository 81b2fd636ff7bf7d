#pragma once

#include "Dispatch.h"
#include "Guid.h"
#include "VarType.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <variant>
#include <vector>

namespace ole {

// The description of a library, its interfaces and classes, as a type library holds it.

struct TypeVersion {
    std::uint16_t major = 0;
    std::uint16_t minor = 0;
    bool operator==(const TypeVersion&) const = default;
    QString toString() const { return QStringLiteral("%1.%2").arg(major).arg(minor); }
};

enum class InvokeKind { Method, PropertyGet, PropertyPut };

constexpr std::uint16_t PARAMFLAG_FIN = 0x1;
constexpr std::uint16_t PARAMFLAG_FOUT = 0x2;
constexpr std::uint16_t PARAMFLAG_FRETVAL = 0x8;

constexpr std::uint16_t TYPEFLAG_FCANCREATE = 0x2;
constexpr std::uint16_t TYPEFLAG_FHIDDEN = 0x10;
constexpr std::uint16_t TYPEFLAG_FDUAL = 0x40;
constexpr std::uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;
constexpr std::uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;

struct ParamInfo {
    QString name;       // may be empty (a put's value has none)
    VARTYPE type = VT_EMPTY; // VT_I4, VT_R8, VT_BOOL, VT_VARIANT ...
    std::uint16_t flags = 0; // PARAMFLAG_*
    bool isRetval() const { return flags & PARAMFLAG_FRETVAL; }
};

struct FuncInfo {
    QString name;
    DISPID dispId = 0;
    InvokeKind kind = InvokeKind::Method;
    int slot = 0; // its entry in the function table, 0 to 2 being IUnknown's
    std::vector<ParamInfo> params;
    QString helpString;

    // Parameters the caller passes (all but a retval).
    int inputCount() const;
    const ParamInfo* retval() const;
};

struct InterfaceInfo {
    GUID iid;
    QString name;
    TypeVersion version;
    std::uint16_t flags = 0; // TYPEFLAG_*
    QString helpString;
    QString parent;          // "IDispatch", "IUnknown" or an interface of the library
    int firstSlot = 0;       // slots the parent occupies: 7 below IDispatch
    std::vector<FuncInfo> functions; // in slot order

    const FuncInfo* findFunction(DISPID dispId, InvokeKind kind) const;
    const FuncInfo* functionAtSlot(int slot) const;
    bool hasDispId(DISPID dispId) const;
};

struct ImplementedInterface {
    QString name;
    GUID iid;
    bool isDefault = false;
};

struct CoClassInfo {
    GUID clsid;
    QString name;
    TypeVersion version;
    std::uint16_t flags = 0; // TYPEFLAG_FCANCREATE
    QString helpString;
    std::vector<ImplementedInterface> interfaces;

    const ImplementedInterface* defaultInterface() const;
};

struct ImportedLibrary {
    GUID libid;
    QString name;
    TypeVersion version;
};

using TypeEntry = std::variant<std::shared_ptr<const InterfaceInfo>, std::shared_ptr<const CoClassInfo>>;

struct TypeLibrary {
    GUID libid;
    QString name;
    QString helpString;
    TypeVersion version;
    std::uint32_t lcid = 0;
    QString targetPlatform; // "win32", as the registry names it
    QString helpFile;
    std::uint32_t helpContext = 0;
    std::vector<ImportedLibrary> imports;
    std::vector<TypeEntry> types; // in the library's order

    std::shared_ptr<const InterfaceInfo> findInterface(const GUID& iid) const;
    std::shared_ptr<const InterfaceInfo> findInterface(const QString& name) const;
    std::shared_ptr<const CoClassInfo> findCoClass(const GUID& clsid) const;
    std::shared_ptr<const CoClassInfo> findCoClass(const QString& name) const;
    std::vector<std::shared_ptr<const InterfaceInfo>> interfaces() const;
    std::vector<std::shared_ptr<const CoClassInfo>> coClasses() const;
};

} // namespace ole
