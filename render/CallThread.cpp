#include "CallThread.h"

#include "TlsSettings.h"

#include <QCoreApplication>

#include <atomic>
#include <vector>

namespace {

// Between tasks the thread's timers (the connections' keepalive pings) run this often.
constexpr auto IdleEventsPeriod = std::chrono::milliseconds(100);

std::atomic<bool> anyThreadLeftRunning = false;

// Threads left running stay reachable, and are never destroyed while they run.
std::mutex leftMutex;
std::vector<QThread*>& leftThreads()
{
    static auto* threads = new std::vector<QThread*>;
    return *threads;
}

} // namespace

CallThread::CallThread() : queue_(std::make_shared<Queue>())
{
    // A QThread, not a bare thread: connections start timers, which need its dispatcher.
    thread_ = QThread::create([queue = queue_] { serve(*queue); });
    thread_->start();
}

CallThread::~CallThread()
{
    end(std::chrono::milliseconds(0));
}

void CallThread::serve(Queue& queue)
{
    std::unique_lock lock(queue.Mutex);
    for (;;) {
        if (!queue.Tasks.empty()) {
            std::function<void()> task = std::move(queue.Tasks.front());
            queue.Tasks.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            QCoreApplication::processEvents();
            lock.lock();
            continue;
        }
        if (queue.Ending) {
            rpc::releaseThreadTlsState();
            return;
        }
        queue.Changed.wait_for(lock, IdleEventsPeriod);
        lock.unlock();
        QCoreApplication::processEvents();
        lock.lock();
    }
}

void CallThread::post(std::function<void()> task)
{
    std::lock_guard lock(queue_->Mutex);
    queue_->Tasks.push_back(std::move(task));
    queue_->Changed.notify_all();
}

bool CallThread::end(std::chrono::milliseconds grace)
{
    if (!thread_)
        return true;
    {
        std::lock_guard lock(queue_->Mutex);
        queue_->Ending = true;
        queue_->Changed.notify_all();
    }
    // The tasks posted before still run first; `grace` bounds the whole wait.
    if (thread_->wait(QDeadlineTimer(grace))) {
        delete thread_;
        thread_ = nullptr;
        return true;
    }
    std::lock_guard lock(leftMutex);
    leftThreads().push_back(std::exchange(thread_, nullptr));
    leftRunning();
    return false;
}

bool CallThread::anyLeftRunning()
{
    return anyThreadLeftRunning;
}

void CallThread::leftRunning()
{
    anyThreadLeftRunning = true;
}
