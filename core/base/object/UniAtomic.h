#pragma once

// Shared counters of the core: one locked read-modify-write with a full
// barrier each, returning the new value.
inline int uniAtomicIncrement(volatile int* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

inline int uniAtomicDecrement(volatile int* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}
