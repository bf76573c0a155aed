// Iterators handed between scanners: IIterator over element pointers, and
// ListIterator / SetIterator walking a container they do not own (the record
// infos of an NTFS build; the ordered set of carved files that the full scan
// hands to every controller).
#pragma once

#include <list>
#include <memory>
#include <set>

namespace tarnwick {

class CCommonFileRecordInfo;  // per-record info of an NTFS build
class CRawFileInfo;           // a file found by signature carving

// T is the element pointer type. CurrentItem is null (T{}) when IsDone.
template <typename T>
class IIterator {
 public:
  IIterator() = default;
  IIterator(const IIterator&) = default;
  IIterator& operator=(const IIterator&) = default;
  virtual ~IIterator() = default;

  virtual void First() = 0;
  virtual void Next() = 0;
  virtual bool IsDone() const = 0;
  virtual T CurrentItem() const = 0;
};

namespace detail {

template <typename T, typename V>
T AsItem(const V& value) {
  return value;
}
template <typename T, typename V, typename D>
T AsItem(const std::unique_ptr<V, D>& value) {
  return value.get();
}

// Walks a container of T (or of unique_ptrs to T's pointee) that it does not
// own. The container is looked at when First is called, so elements added
// before that are seen; a null container is always done. Erasing the
// current element while walking is not allowed.
template <typename T, typename Container>
class ContainerIterator : public IIterator<T> {
 public:
  explicit ContainerIterator(const Container* container = nullptr) : container_(container) { Rewind(); }

  void First() override { Rewind(); }
  void Next() override {
    if (!IsDone()) ++position_;
  }
  bool IsDone() const override { return !container_ || position_ == container_->end(); }
  T CurrentItem() const override { return IsDone() ? T{} : AsItem<T>(*position_); }

  void SetContainer(const Container* container) {
    container_ = container;
    Rewind();
  }

 private:
  void Rewind() {
    if (container_) position_ = container_->begin();
  }

  const Container* container_;
  typename Container::const_iterator position_{};
};

}  // namespace detail

template <typename T, typename List = std::list<T>>
class ListIterator : public detail::ContainerIterator<T, List> {
 public:
  using detail::ContainerIterator<T, List>::ContainerIterator;
};

template <typename T, typename Set = std::set<T>>
class SetIterator : public detail::ContainerIterator<T, Set> {
 public:
  using detail::ContainerIterator<T, Set>::ContainerIterator;
};

// What the full scan hands to every controller.
using RawFileIterator = IIterator<CRawFileInfo*>;

}  // namespace tarnwick
