// The picture buffers kept from one capture to the next: a buffer is handed out again only
// when nobody else holds it, and never to two captures at once.
#include <gtest/gtest.h>

#include "capture/picture_shelf.h"

namespace velmora {
namespace {

TEST(PictureShelf, HandsBackTheKeptBufferOnlyOnceOthersLetGo) {
  PictureShelf shelf;
  auto first = shelf.take();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->empty());
  first->resize(1000, 1);
  const auto* memory = first->data();

  // The shell still serves the last preview from it: a new buffer, the kept one untouched.
  std::shared_ptr<const velmora_shell::PictureBytes> served = first;
  shelf.put(std::move(first));
  auto second = shelf.take();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second.get(), served.get());
  EXPECT_TRUE(second->empty());

  // Once the shell lets go, the next capture gets it back, pages and all.
  served.reset();
  auto third = shelf.take();
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(third->data(), memory);
  // Overlapping captures: the buffer is out, so the other one gets its own.
  auto overlapping = shelf.take();
  EXPECT_NE(overlapping.get(), third.get());
}

TEST(PictureShelf, KeepsTheLastBufferPutBack) {
  PictureShelf shelf;
  auto a = shelf.take();
  auto b = shelf.take();
  a->resize(10);
  b->resize(20);
  const auto* b_memory = b->data();
  shelf.put(std::move(a));
  shelf.put(std::move(b));
  EXPECT_EQ(shelf.take()->data(), b_memory);
}

}  // namespace
}  // namespace velmora
