/*
 * Covers the cursor over a file's data runs and the generic iterators over sets and lists. A run
 * list keeps its cursor inside itself, so only one walk at a time is possible and First() has to
 * start each new one. The iterators hold a pointer to a container that they do not own.
 */
#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <set>
#include <vector>

#include "ScanTestUtil.h"

namespace tarnwick {
namespace {

// Takes the list by non-const reference because walking moves its cursor, which is left past the
// end.
std::vector<DataRun> WalkCursor(IDataRunList& list) {
  std::vector<DataRun> out;
  for (const DataRun* r = list.First(); r; r = list.Next()) out.push_back(*r);
  return out;
}

TEST(DataRunListTest, EmptyListCursor) {
  CDataRunList list;
  EXPECT_EQ(list.First(), nullptr);
  EXPECT_TRUE(list.IsDone());
  // Next() without any run is allowed and stays at the end.
  EXPECT_EQ(list.Next(), nullptr);
  EXPECT_TRUE(list.IsDone());
  EXPECT_FALSE(list.IsResident());
  EXPECT_EQ(list.GetResidentOffset(), 0);
}

TEST(DataRunListTest, CursorWalksRunsInOrderAndKeepsSparseRuns) {
  CNoneResidentNTFSDataRunList list;
  list.AddRun(100, 8);
  list.AddRun(kSparseRunStart, 16);  // sparse: no clusters on disk, length still counted
  list.AddRun(40, 2);
  const std::vector<DataRun> expected{{100, 8}, {-1, 16}, {40, 2}};
  EXPECT_EQ(WalkCursor(list), expected);
  EXPECT_TRUE(list.IsDone());
  EXPECT_EQ(list.Next(), nullptr);  // stays past the end

  const DataRun* first = list.First();
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(list.IsDone());
  const DataRun* sparse = list.Next();
  ASSERT_NE(sparse, nullptr);
  EXPECT_EQ(sparse->start, -1);
  EXPECT_EQ(sparse->length, 16);
  // Rewinding starts over; the read-only view does not move the cursor.
  EXPECT_EQ(list.Runs(), expected);
  // The cursor still stood on the sparse run after Runs(), so Next() gives the third run.
  EXPECT_EQ(list.Next()->start, 40);
  EXPECT_EQ(WalkCursor(list), expected);
}

TEST(DataRunListTest, ResidentListHoldsItsRecord) {
  CResidentNTFSDataRunList list(123456, 0x98);
  EXPECT_TRUE(list.IsResident());
  EXPECT_EQ(list.GetResidentOffset(), 0x98);
  // A resident list shows its record as a single run of length 1, so code that walks runs needs no
  // special case to find it.
  EXPECT_EQ(WalkCursor(list), (std::vector<DataRun>{{123456, 1}}));
}

struct Item {
  int key;
};
// Orders by key; the default comparison would order the pointers by address.
struct ByKey {
  bool operator()(const Item* a, const Item* b) const { return a->key < b->key; }
};

TEST(IteratorTest, SetIteratorWalksInSetOrderAndSeesLaterInserts) {
  Item a{30}, b{10}, c{20};
  std::set<Item*, ByKey> set;
  SetIterator<Item*, std::set<Item*, ByKey>> it(&set);
  IIterator<Item*>& walk = it;
  // The iterator was made while the set was empty. First() looks at the set again, so items
  // inserted later are seen after a rewind.
  walk.First();
  EXPECT_TRUE(walk.IsDone());
  EXPECT_EQ(walk.CurrentItem(), nullptr);

  set.insert({&a, &b, &c});
  std::vector<int> keys;
  for (walk.First(); !walk.IsDone(); walk.Next()) keys.push_back(walk.CurrentItem()->key);
  EXPECT_EQ(keys, (std::vector<int>{10, 20, 30}));
  walk.Next();  // past the end stays done
  EXPECT_TRUE(walk.IsDone());
  EXPECT_EQ(walk.CurrentItem(), nullptr);

  // An iterator without a container acts like one over an empty container.
  SetIterator<Item*, std::set<Item*, ByKey>> none;
  none.First();
  EXPECT_TRUE(none.IsDone());
}

TEST(IteratorTest, ListIteratorOverOwnedElements) {
  std::list<std::unique_ptr<Item>> list;
  list.push_back(std::make_unique<Item>(Item{1}));
  list.push_back(std::make_unique<Item>(Item{2}));
  ListIterator<Item*, std::list<std::unique_ptr<Item>>> it(&list);
  std::vector<Item*> seen;
  // CurrentItem() hands out the raw pointer; the element stays owned by the list.
  for (it.First(); !it.IsDone(); it.Next()) seen.push_back(it.CurrentItem());
  EXPECT_EQ(seen, (std::vector<Item*>{list.front().get(), list.back().get()}));
}

}  // namespace
}  // namespace tarnwick
