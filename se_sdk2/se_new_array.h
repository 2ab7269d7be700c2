// Array allocation that answers null, never throws, when the array cannot be had.
#ifndef SE_SDK2_SE_NEW_ARRAY_H
#define SE_SDK2_SE_NEW_ARRAY_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>

namespace se {

// The largest element count that an array new of T accepts. The nothrow form
// still throws std::bad_array_new_length for a longer array: GCC refuses one
// whose bytes, with the count word it keeps before an array of a type with a
// destructor, reach half the address space (on a 32-bit target 0x3FFFFFFF
// 16-bit characters are already too many).
template <class T>
constexpr std::size_t MaxArrayCount() {
    constexpr std::size_t cookie = std::is_trivially_destructible<T>::value ? 0 : sizeof(std::size_t);
    return (static_cast<std::size_t>(PTRDIFF_MAX) - cookie) / sizeof(T) - 1;
}

// `count` value-initialised elements, or null when the count is beyond
// MaxArrayCount or the storage cannot be had.
template <class T>
T* NewArrayOrNull(std::size_t count) {
    if (count > MaxArrayCount<T>()) return nullptr;
    return new (std::nothrow) T[count]();
}

}  // namespace se

#endif  // SE_SDK2_SE_NEW_ARRAY_H
