#pragma once

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

namespace calvor::dsp
{

/**
    A zero-filled float array aligned to 32 bytes, as the vector kernels want it. Allocating
    happens only in the constructor and in allocate(); everything else is allocation-free.
    Owned by one thread at a time.
*/
class AlignedBuffer
{
public:
    static constexpr std::size_t alignment = 32;

    AlignedBuffer() = default;

    explicit AlignedBuffer (std::size_t numFloats)
    {
        allocate (numFloats);
    }

    /** Replaces the contents by numFloats zeros; reallocates only when the length changes. */
    void allocate (std::size_t numFloats)
    {
        if (numFloats != length)
        {
            storage.reset();
            length = 0;

            if (numFloats > 0)
                storage.reset (static_cast<float*> (::operator new (numFloats * sizeof (float), std::align_val_t (alignment))));

            length = numFloats;
        }

        clear();
    }

    void clear() noexcept
    {
        if (length > 0)
            std::memset (storage.get(), 0, length * sizeof (float));
    }

    float* data() noexcept { return storage.get(); }
    const float* data() const noexcept { return storage.get(); }
    std::size_t size() const noexcept { return length; }

    float& operator[] (std::size_t i) noexcept { return storage[i]; }
    float operator[] (std::size_t i) const noexcept { return storage[i]; }

private:
    struct Release
    {
        void operator() (float* p) const noexcept
        {
            ::operator delete (p, std::align_val_t (alignment));
        }
    };

    std::unique_ptr<float[], Release> storage;
    std::size_t length = 0;
};

} // namespace calvor::dsp
