#include "sim/native/fiber.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>

#if defined(__SANITIZE_ADDRESS__)
#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#define MORVANE_ASAN 1
#else
#define MORVANE_ASAN 0
#endif

namespace morvane::sim {

namespace {
#if MORVANE_ASAN
// ASan's interceptor of swapcontext warns on every run that it may report false positives and
// wipes the target stack's shadow. The switches here are annotated as fiber switches, so they
// call the C library's own function instead.
int switch_context(ucontext_t* from, const ucontext_t* to)
{
    using Fn = int (*)(ucontext_t*, const ucontext_t*);
    static const Fn fn = [] {
        void* libc = dlopen("libc.so.6", RTLD_LAZY | RTLD_NOLOAD);
        void* f = libc != nullptr ? dlsym(libc, "swapcontext") : nullptr;
        return f != nullptr ? reinterpret_cast<Fn>(f) : &::swapcontext;
    }();
    return fn(from, to);
}
#else
int switch_context(ucontext_t* from, const ucontext_t* to) { return swapcontext(from, to); }
#endif
} // namespace

Fiber::Fiber(std::size_t stack_bytes)
{
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    stack_bytes_ = (stack_bytes + page - 1) / page * page;
    mapping_bytes_ = stack_bytes_ + page;
    void* m = mmap(nullptr, mapping_bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_STACK,
                   -1, 0);
    if (m == MAP_FAILED) {
        throw std::runtime_error("cannot map the firmware's stack: " + std::string(std::strerror(errno)));
    }
    mapping_ = static_cast<char*>(m);
    // A guard page below the stack turns an overflow into a fault at once.
    mprotect(mapping_, page, PROT_NONE);
    stack_ = mapping_ + page;
}

Fiber::~Fiber()
{
    clear_stack_shadow();
    munmap(mapping_, mapping_bytes_);
}

void Fiber::clear_stack_shadow()
{
#if MORVANE_ASAN
    // Frames of an abandoned context leave poisoned redzones behind; the next context (or the
    // next owner of this memory) must not trip over them.
    ASAN_UNPOISON_MEMORY_REGION(stack_, stack_bytes_);
#endif
}

void Fiber::start(void (*fn)(void*), void* arg)
{
    if (inside_) {
        throw std::logic_error("a context cannot restart itself");
    }
    clear_stack_shadow();
    fn_ = fn;
    arg_ = arg;
    getcontext(&own_);
    own_.uc_stack.ss_sp = stack_;
    own_.uc_stack.ss_size = stack_bytes_;
    own_.uc_link = nullptr;
    const auto p = reinterpret_cast<uintptr_t>(this);
    makecontext(&own_, reinterpret_cast<void (*)()>(&Fiber::trampoline), 2, static_cast<unsigned>(p & 0xFFFFFFFFu),
                static_cast<unsigned>(p >> 32));
    finished_ = false;
}

void Fiber::trampoline(unsigned lo, unsigned hi)
{
    auto* self = reinterpret_cast<Fiber*>((static_cast<uintptr_t>(hi) << 32) | lo);
#if MORVANE_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &self->harness_bottom_, &self->harness_size_);
#endif
    self->fn_(self->arg_);
    self->finished_ = true;
    self->inside_ = false;
#if MORVANE_ASAN
    // This context dies here: no fake stack to keep.
    __sanitizer_start_switch_fiber(nullptr, self->harness_bottom_, self->harness_size_);
#endif
    setcontext(&self->harness_);
}

void Fiber::resume()
{
    if (finished_ || inside_) {
        throw std::logic_error("resume of a finished or running context");
    }
    inside_ = true;
#if MORVANE_ASAN
    __sanitizer_start_switch_fiber(&harness_fake_, stack_, stack_bytes_);
#endif
    switch_context(&harness_, &own_);
#if MORVANE_ASAN
    __sanitizer_finish_switch_fiber(harness_fake_, nullptr, nullptr);
#endif
}

void Fiber::yield()
{
    inside_ = false;
#if MORVANE_ASAN
    __sanitizer_start_switch_fiber(&own_fake_, harness_bottom_, harness_size_);
#endif
    switch_context(&own_, &harness_);
#if MORVANE_ASAN
    __sanitizer_finish_switch_fiber(own_fake_, &harness_bottom_, &harness_size_);
#endif
    inside_ = true;
}

} // namespace morvane::sim
