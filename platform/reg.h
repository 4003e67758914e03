// The one place that knows the host build from the image build.
//
// On the device a register is a volatile word at its address. On the host the same
// declarations are kept, but a register's reads and writes go to the MCU model's bus with
// the register's device address: a register block pointer on the host holds the device
// address itself (it is never dereferenced as host memory), so the driver code is the same
// text in both worlds.
#pragma once
#include <cstdint>

#if defined(MORVANE_TARGET)

using reg32 = volatile uint32_t;

inline void morvane_irq_disable() { __asm volatile("cpsid i" ::: "memory"); }
inline void morvane_irq_enable() { __asm volatile("cpsie i" ::: "memory"); }
inline uint32_t morvane_primask()
{
    uint32_t v;
    __asm volatile("mrs %0, primask" : "=r"(v));
    return v;
}
inline void morvane_set_primask(uint32_t v) { __asm volatile("msr primask, %0" ::"r"(v) : "memory"); }

// Ends the calling function by a jump to fn(arg), which returns to the caller's caller. The
// compiler has no tail call on this core, so a rare call on a short path would make the whole
// function save the link register; this way only the callee does. The jump is a short branch:
// caller and callee share one code section (MORVANE_TAIL_SECTION) so that it always reaches.
// Sound only from a function that has pushed nothing: the image test checks the callers.
#define MORVANE_TAIL_SECTION(name) __attribute__((section(".text.morvane." name)))

// Stores the low half of a word with one 16-bit store. A plain store to a volatile halfword
// zero-extends the value first, an instruction that changes nothing the store writes.
inline void morvane_store_low16(volatile uint16_t& to, uint32_t value)
{
    __asm volatile("strh %1, %0" : "=m"(to) : "l"(value));
}

// Makes the optimiser take an address as it is: one register for a run of accesses at small
// offsets, instead of every access's address built anew from a constant.
template <typename T> inline void morvane_keep_address(T*& p) { __asm("" : "+l"(p)); }
// Copies three words from memory to three adjacent registers, lowest address first, with one
// load-multiple and one store-multiple (4 + 4 cycles, against 12 for three loads and stores).
// The registers are fixed, r0-r3, as the two instructions need them ascending; r0-r3 are the
// ones an interrupt handler may use without saving them.
inline __attribute__((always_inline)) void morvane_store3(reg32* to, const uint32_t* from)
{
    register reg32* r0 __asm("r0") = to;
    register const uint32_t* r3 __asm("r3") = from;
    __asm volatile("ldmia r3, {r1, r2, r3}\n\tstmia r0!, {r1, r2, r3}" : "+l"(r0), "+l"(r3) : : "r1", "r2", "memory");
}

// Copies `count` adjacent registers, lowest first, into as many adjacent words of memory: three
// with one load-multiple and one store-multiple (4 + 4 cycles), four with two of each (12),
// against 4 cycles a word for single loads and stores. The words are stored whole; any other
// count goes word by word through `store`.
template <typename Word, typename Store>
inline __attribute__((always_inline)) void morvane_copy_words(Word* to, const reg32* from, unsigned count, Store store)
{
    static_assert(sizeof(Word) == 4 && alignof(Word) >= 4);
    register Word* r2 __asm("r2") = to;
    register const reg32* r3 __asm("r3") = from;
    if (count == 3u) {
        __asm volatile("ldmia r3, {r0, r1, r3}\n\tstmia r2!, {r0, r1, r3}" : "+l"(r2), "+l"(r3) : : "r0", "r1", "memory");
    } else if (count == 4u) {
        __asm volatile("ldmia r3!, {r0, r1}\n\tstmia r2!, {r0, r1}\n\tldmia r3!, {r0, r1}\n\tstmia r2!, {r0, r1}"
                       : "+l"(r2), "+l"(r3)
                       :
                       : "r0", "r1", "memory");
    } else {
        for (unsigned i = 0; i < count; ++i) {
            store(to[i], from[i]);
        }
    }
}

template <typename Arg> [[noreturn]] inline __attribute__((always_inline)) void morvane_tail_call(void (*fn)(Arg*), Arg* arg)
{
    register Arg* r0 __asm("r0") = arg;
    __asm volatile("b %c1" ::"l"(r0), "i"(fn) : "memory");
    __builtin_unreachable();
}

#else

extern "C" {
// Provided by the host engine (sim/native): one bus access of the given width in bytes.
uint32_t morvane_bus_read(uint32_t addr, uint32_t width);
void morvane_bus_write(uint32_t addr, uint32_t value, uint32_t width);
// Busy-wait of the given number of CPU cycles, taking interrupts as they fall due.
void morvane_delay_cycles(uint32_t cycles);
uint32_t morvane_get_primask(void);
void morvane_put_primask(uint32_t value);
}

// A 32-bit register: its own address is the device address of the register.
struct reg32 {
    uint32_t placeholder_; // keeps sizeof == 4 so block offsets match the device

    uint32_t addr() const volatile { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(this)); }
    operator uint32_t() const volatile { return morvane_bus_read(addr(), 4); }
    void operator=(uint32_t v) volatile { morvane_bus_write(addr(), v, 4); }
    void operator|=(uint32_t v) volatile { morvane_bus_write(addr(), morvane_bus_read(addr(), 4) | v, 4); }
    void operator&=(uint32_t v) volatile { morvane_bus_write(addr(), morvane_bus_read(addr(), 4) & v, 4); }
    reg32() = default;
    reg32(const reg32&) = delete;
    reg32& operator=(const reg32&) = delete;
};

inline void morvane_irq_disable() { morvane_put_primask(1); }
inline void morvane_irq_enable() { morvane_put_primask(0); }
inline uint32_t morvane_primask() { return morvane_get_primask(); }
inline void morvane_set_primask(uint32_t v) { morvane_put_primask(v); }

// The host has no such concern: a plain call.
#define MORVANE_TAIL_SECTION(name)
template <typename Arg> inline void morvane_tail_call(void (*fn)(Arg*), Arg* arg) { fn(arg); }
inline void morvane_store_low16(volatile uint16_t& to, uint32_t value) { to = static_cast<uint16_t>(value); }
inline void morvane_store3(reg32* to, const uint32_t* from)
{
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

template <typename Word, typename Store>
inline void morvane_copy_words(Word* to, const reg32* from, unsigned count, Store store)
{
    for (unsigned i = 0; i < count; ++i) {
        store(to[i], from[i]);
    }
}
template <typename T> inline void morvane_keep_address(T*&) {}

#endif

// Small operations of a module's interface are expanded at the call site, whatever the
// optimiser's size heuristics say (also across modules, where the link-time optimiser sees them).
#define MORVANE_INLINE inline __attribute__((always_inline))

// Register block pointers are device addresses in both worlds.
template <typename Block> inline Block* morvane_block(uint32_t base)
{
    return reinterpret_cast<Block*>(static_cast<uintptr_t>(base));
}

// Saves PRIMASK, masks interrupts, and restores the saved state on scope exit; usable from
// the foreground and from a handler alike.
struct MorvaneCriticalSection {
    uint32_t saved;
    MORVANE_INLINE MorvaneCriticalSection() : saved(morvane_primask()) { morvane_irq_disable(); }
    MORVANE_INLINE ~MorvaneCriticalSection() { morvane_set_primask(saved); }
    MorvaneCriticalSection(const MorvaneCriticalSection&) = delete;
    MorvaneCriticalSection& operator=(const MorvaneCriticalSection&) = delete;
};
