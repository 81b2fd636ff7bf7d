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

CalcQueue::Waiting::const_iterator CalcQueue::find(const IFernolCalc* calc) const
{
    return std::find_if(waiting_.begin(), waiting_.end(),
                        [calc](const ole::ComPtr<IFernolCalc>& waiting) { return waiting.get() == calc; });
}

bool CalcQueue::Remove(const IFernolCalc* calc)
{
    const auto found = find(calc);
    if (found == waiting_.end())
        return false;
    // Released once out of the container, as in Clear.
    const ole::ComPtr<IFernolCalc> removed = std::move(*found);
    waiting_.erase(found);
    return true;
}

void CalcQueue::Clear()
{
    // Released outside the container: a release can destroy a calculator, whose
    // destructor must find the queue in a sound state.
    Waiting released;
    released.swap(waiting_);
}
