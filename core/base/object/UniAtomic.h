#pragma once

// Shared counters of the core: one locked read-modify-write with a full
// barrier each, returning the new value.
inline int uniAtomicIncrement(volatile int* value) {
    return __atomic_add_fetch(value, 1, __ATOMIC_SEQ_CST);
}

inline int uniAtomicDecrement(volatile int* value) {
    return __atomic_sub_fetch(value, 1, __ATOMIC_SEQ_CST);
}

// Adds one unless the value is 0 or less; whether it added.
inline bool uniAtomicIncrementIfPositive(volatile int* value) {
    int seen = __atomic_load_n(value, __ATOMIC_SEQ_CST);
    while (seen > 0) {
        if (__atomic_compare_exchange_n(value, &seen, seen + 1, true, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST))
            return true;
    }
    return false;
}
