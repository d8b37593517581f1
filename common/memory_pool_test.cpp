#include "common/memory_pool.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xl {
namespace {

TEST(MemoryPool, BlocksFreeInAnyOrderAndTheRestGoWithThePool) {
  MemoryPool pool = PoolCreate();
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(*pool, nullptr);
  char* a = static_cast<char*>(PoolAlloc(pool, 16));
  char* b = static_cast<char*>(PoolAlloc(pool, 0));
  char* c = static_cast<char*>(PoolAlloc(pool, 100));
  ASSERT_TRUE(a && b && c);
  std::memset(a, 'a', 16);
  std::memset(c, 'c', 100);
  // The newest block is the head; its caller bytes follow the link word.
  EXPECT_EQ(static_cast<char*>(*pool) + sizeof(void*), c);

  PoolFree(pool, b);  // a middle block
  EXPECT_EQ(static_cast<char*>(*pool) + sizeof(void*), c);
  PoolFree(pool, c);  // the head moves on
  EXPECT_EQ(static_cast<char*>(*pool) + sizeof(void*), a);
  int foreign = 0;
  PoolFree(pool, &foreign);  // not in the chain: ignored
  PoolFree(pool, c);         // already gone: ignored
  EXPECT_EQ(a[15], 'a');
  PoolFree(pool, a);
  EXPECT_EQ(*pool, nullptr);
  PoolFree(pool, a);  // empty chain: ignored

  EXPECT_NE(PoolAlloc(pool, 8), nullptr);
  EXPECT_NE(PoolAlloc(pool, 8), nullptr);
  EXPECT_EQ(PoolAlloc(pool, SIZE_MAX), nullptr);  // cannot be represented: chain unchanged
  PoolDestroy(pool);  // frees the two blocks left (checked by the sanitizer build)
  PoolDestroy(nullptr);
  EXPECT_EQ(PoolAlloc(nullptr, 8), nullptr);
}

}  // namespace
}  // namespace xl
