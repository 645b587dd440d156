#include "pool/buffer_pool.h"

#include <gtest/gtest.h>

namespace fernway::pool {
namespace {

TEST(BufferPool, ReusesReturnedBuffers) {
    Buffer first = Get();
    ASSERT_EQ(first.size(), kBufferSize);
    const auto* storage = first.data();
    first.resize(10);  // a user may shrink it; the pool restores the full length
    Put(std::move(first));

    Buffer again = Get();
    EXPECT_EQ(again.data(), storage);
    EXPECT_EQ(again.size(), kBufferSize);
}

TEST(BufferPool, DropsSmallBuffersAndBoundsIdleOnes) {
    const std::size_t before = IdleCount();
    Put(Buffer(100));
    EXPECT_EQ(IdleCount(), before);

    for (std::size_t i = 0; i < kMaxIdleBuffers + 10; ++i) Put(Buffer(kBufferSize));
    EXPECT_EQ(IdleCount(), kMaxIdleBuffers);
    while (IdleCount() > 0) (void)Get();
}

TEST(BufferPool, LeaseGivesTheBufferBack) {
    while (IdleCount() > 0) (void)Get();
    {
        Lease lease;
        EXPECT_EQ(lease.size(), kBufferSize);
        Lease moved = std::move(lease);  // only one of the two gives it back
    }
    EXPECT_EQ(IdleCount(), 1u);
}

}  // namespace
}  // namespace fernway::pool
