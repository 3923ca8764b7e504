// The picture buffers kept from one capture to the next: a buffer is handed out again only
// when nobody else holds it, and never to two captures at once.
#include <gtest/gtest.h>

#include "capture/picture_shelf.h"

#include <vector>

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

// A shell that holds the last preview until the next one is made: the two buffers take turns,
// where one kept buffer made every capture take a new one.
TEST(PictureShelf, TwoBuffersTakeTurnsWhileTheShellHoldsTheLast) {
  PictureShelf shelf;
  std::shared_ptr<const velmora_shell::PictureBytes> held;
  std::vector<const uint8_t*> memories;
  for (int press = 0; press < 6; ++press) {
    auto buffer = shelf.take();
    if (buffer->empty()) buffer->resize(100);
    memories.push_back(buffer->data());
    held = buffer;  // the shell serves this one until the next press
    shelf.put(std::move(buffer));
  }
  for (size_t i = 2; i < memories.size(); ++i) {
    EXPECT_EQ(memories[i], memories[i - 2]) << "press " << i;
    EXPECT_NE(memories[i], memories[i - 1]) << "press " << i;
  }
}

}  // namespace
}  // namespace velmora
