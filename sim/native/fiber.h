// An execution context of its own for the firmware's main(): the harness resumes it and it
// yields back at a pause point. Switches are annotated for AddressSanitizer so that it knows
// which stack is live. On x86-64 outside AddressSanitizer a switch saves and loads only what
// a call preserves (no signal mask, so no system call): the soak pauses every 10 us.
#pragma once

#include <cstddef>
#include <ucontext.h>

namespace morvane::sim {

class Fiber {
public:
    explicit Fiber(std::size_t stack_bytes);
    ~Fiber();
    Fiber(const Fiber&) = delete;
    Fiber& operator=(const Fiber&) = delete;

    // Prepares a fresh context that will run fn(arg) on the next resume(); a context that
    // was suspended is abandoned. fn must not throw.
    void start(void (*fn)(void*), void* arg);
    // From the harness: runs the context until it yields or fn returns.
    void resume();
    // From inside the context: back to the harness; returns at the next resume().
    void yield();
    bool finished() const { return finished_; }
    bool inside() const { return inside_; }

private:
    static void trampoline(unsigned lo, unsigned hi);
    static void entry(Fiber* self);
    void clear_stack_shadow();

    // The light switch's saved stack pointers (see fiber.cpp).
    void* own_sp_ = nullptr;
    void* harness_sp_ = nullptr;

    ucontext_t own_{};
    ucontext_t harness_{};
    char* mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    char* stack_ = nullptr;
    std::size_t stack_bytes_ = 0;
    void (*fn_)(void*) = nullptr;
    void* arg_ = nullptr;
    bool finished_ = true;
    bool inside_ = false;
    // Sanitizer bookkeeping: the harness stack seen from inside, and the fake stacks.
    const void* harness_bottom_ = nullptr;
    std::size_t harness_size_ = 0;
    void* harness_fake_ = nullptr;
    void* own_fake_ = nullptr;
};

} // namespace morvane::sim
