#pragma once

#include <QThread>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

// A thread of its own for the calls to one server. Its calculators are made, asked and
// released on it alone (their connections belong to the thread that made them), so a
// server that does not answer holds up this thread and nobody else. Tasks run one
// after another; between them the thread keeps its connections alive.
class CallThread {
public:
    CallThread();
    // Ends the thread after its tasks, as end() does with no time to wait beyond them.
    ~CallThread();
    CallThread(const CallThread&) = delete;
    CallThread& operator=(const CallThread&) = delete;

    // Runs `task` on the thread after the tasks posted before it.
    void post(std::function<void()> task);

    // Lets the thread end once its tasks are done and waits for that at most `grace`.
    // A thread still in a task then (a call to a server that does not answer) is left
    // running for good; false then.
    bool end(std::chrono::milliseconds grace);

    // Whether this process left a thread running that may still touch what it holds:
    // such a process ends without running its destructors.
    static bool anyLeftRunning();
    // Counts a thread of another kind that was left running.
    static void leftRunning();

private:
    struct Queue {
        std::mutex Mutex;
        std::condition_variable Changed;
        std::deque<std::function<void()>> Tasks;
        bool Ending = false;
    };
    static void serve(Queue& queue);

    std::shared_ptr<Queue> queue_;
    QThread* thread_ = nullptr;
};
