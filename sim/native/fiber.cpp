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

#if defined(__x86_64__) && !MORVANE_ASAN
#define MORVANE_LIGHT_SWITCH 1
// Saves the callee-saved registers, MXCSR and the x87 control word on the running stack, stores
// the stack pointer in *from and continues on `to`, saved the same way (or laid out by start()).
extern "C" void morvane_fiber_switch(void** from, void* to);
// The first return into a new context lands here: r12 holds the function, rbx its argument.
extern "C" void morvane_fiber_first(void);
asm(R"(
    .text
    .p2align 4
    .hidden morvane_fiber_switch
    .globl morvane_fiber_switch
    .type morvane_fiber_switch, @function
morvane_fiber_switch:
    .cfi_startproc
    pushq %rbp
    pushq %rbx
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $8, %rsp
    stmxcsr (%rsp)
    fnstcw 4(%rsp)
    movq %rsp, (%rdi)
    movq %rsi, %rsp
    ldmxcsr (%rsp)
    fldcw 4(%rsp)
    addq $8, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbx
    popq %rbp
    ret
    .cfi_endproc
    .size morvane_fiber_switch, .-morvane_fiber_switch

    .p2align 4
    .hidden morvane_fiber_first
    .globl morvane_fiber_first
    .type morvane_fiber_first, @function
morvane_fiber_first:
    .cfi_startproc
    .cfi_undefined rip
    movq %rbx, %rdi
    andq $-16, %rsp
    call *%r12
    ud2
    .cfi_endproc
    .size morvane_fiber_first, .-morvane_fiber_first
)");
#else
#define MORVANE_LIGHT_SWITCH 0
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
#elif !MORVANE_LIGHT_SWITCH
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
    finished_ = false;
#if MORVANE_LIGHT_SWITCH
    // What morvane_fiber_switch pops, from the top of the stack down: the return into
    // morvane_fiber_first, rbp, rbx (the argument), r12 (the function), r13-r15, then MXCSR and
    // the x87 control word as the harness has them.
    auto* top = reinterpret_cast<uint64_t*>(reinterpret_cast<uintptr_t>(stack_ + stack_bytes_) & ~uintptr_t{15});
    uint64_t* sp = top - 8;
    uint32_t mxcsr = 0;
    uint16_t fcw = 0;
    asm volatile("stmxcsr %0" : "=m"(mxcsr));
    asm volatile("fnstcw %0" : "=m"(fcw));
    sp[0] = static_cast<uint64_t>(mxcsr) | (static_cast<uint64_t>(fcw) << 32);
    sp[1] = 0;                                                // r15
    sp[2] = 0;                                                // r14
    sp[3] = 0;                                                // r13
    sp[4] = reinterpret_cast<uint64_t>(&Fiber::entry);        // r12
    sp[5] = reinterpret_cast<uint64_t>(this);                 // rbx
    sp[6] = 0;                                                // rbp
    sp[7] = reinterpret_cast<uint64_t>(&morvane_fiber_first); // return address
    own_sp_ = sp;
#else
    getcontext(&own_);
    own_.uc_stack.ss_sp = stack_;
    own_.uc_stack.ss_size = stack_bytes_;
    own_.uc_link = nullptr;
    const auto p = reinterpret_cast<uintptr_t>(this);
    makecontext(&own_, reinterpret_cast<void (*)()>(&Fiber::trampoline), 2, static_cast<unsigned>(p & 0xFFFFFFFFu),
                static_cast<unsigned>(p >> 32));
#endif
}

void Fiber::entry(Fiber* self)
{
#if MORVANE_LIGHT_SWITCH
    self->fn_(self->arg_);
    self->finished_ = true;
    self->inside_ = false;
    morvane_fiber_switch(&self->own_sp_, self->harness_sp_);
#else
    (void)self;
#endif
    __builtin_trap(); // never resumed once finished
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
#if MORVANE_LIGHT_SWITCH
    morvane_fiber_switch(&harness_sp_, own_sp_);
#else
#if MORVANE_ASAN
    __sanitizer_start_switch_fiber(&harness_fake_, stack_, stack_bytes_);
#endif
    switch_context(&harness_, &own_);
#if MORVANE_ASAN
    __sanitizer_finish_switch_fiber(harness_fake_, nullptr, nullptr);
#endif
#endif
}

void Fiber::yield()
{
    inside_ = false;
#if MORVANE_LIGHT_SWITCH
    morvane_fiber_switch(&own_sp_, harness_sp_);
#else
#if MORVANE_ASAN
    __sanitizer_start_switch_fiber(&own_fake_, harness_bottom_, harness_size_);
#endif
    switch_context(&own_, &harness_);
#if MORVANE_ASAN
    __sanitizer_finish_switch_fiber(own_fake_, &harness_bottom_, &harness_size_);
#endif
#endif
    inside_ = true;
}

} // namespace morvane::sim
