#include "CalcQueue.h"

#include <algorithm>

bool CalcQueue::Enqueue(ole::ComPtr<IFernolCalc> calc)
{
    if (!calc || Contains(calc.get()))
        return false;
    waiting_.push_back(std::move(calc));
    return true;
}

ole::ComPtr<IFernolCalc> CalcQueue::TakeFirst()
{
    if (waiting_.empty())
        return nullptr;
    ole::ComPtr<IFernolCalc> first = std::move(waiting_.front());
    waiting_.pop_front();
    return first;
}

bool CalcQueue::Contains(const IFernolCalc* calc) const
{
    return std::any_of(waiting_.begin(), waiting_.end(),
                       [calc](const ole::ComPtr<IFernolCalc>& waiting) { return waiting.get() == calc; });
}

void CalcQueue::Clear()
{
    // Released outside the container: a release can destroy a calculator, whose
    // destructor must find the queue in a sound state.
    std::deque<ole::ComPtr<IFernolCalc>> released;
    released.swap(waiting_);
}
