// TStringList: an ordered list of strings; sorted lists keep their order on Add and search
// without case.
#include <algorithm>

#include "platform/sysutils.h"

TStringList::TStringList(std::initializer_list<std::string> items) : Items(items) {}

namespace {
[[noreturn]] void IndexError(int index) {
  throw Exception("List index out of bounds (" + std::to_string(index) + ")");
}
}  // namespace

const std::string& TStringList::operator[](int index) const {
  if (index < 0 || index >= Count()) IndexError(index);
  return Items[static_cast<size_t>(index)];
}

std::string& TStringList::operator[](int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  return Items[static_cast<size_t>(index)];
}

// A sorted list inserts at the position Find reports, so order holds. With dupAccept, Find reports
// the first equal entry, so the new string goes in before it.
int TStringList::Add(const std::string& s) {
  if (!sorted_) {
    Items.push_back(s);
    return Count() - 1;
  }
  int index;
  if (Find(s, index)) {
    if (Duplicates == dupIgnore) return index;
    if (Duplicates == dupError) throw Exception("String list does not allow duplicates");
  }
  Items.insert(Items.begin() + index, s);
  return index;
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) throw Exception("Operation not allowed on sorted list");
  if (index < 0 || index > Count()) IndexError(index);
  Items.insert(Items.begin() + index, s);
}

void TStringList::Delete(int index) {
  if (index < 0 || index >= Count()) IndexError(index);
  Items.erase(Items.begin() + index);
}

void TStringList::Clear() { Items.clear(); }

// The unsorted search compares with AnsiCompareText like the sorted one and returns the first
// match.
int TStringList::IndexOf(const std::string& s) const {
  if (sorted_) {
    int index;
    return Find(s, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i)
    if (AnsiCompareText(Items[static_cast<size_t>(i)], s) == 0) return i;
  return -1;
}

// With duplicates accepted, the first of equal entries is the one found.
bool TStringList::Find(const std::string& s, int& index) const {
  // Binary search in AnsiCompareText order. On a match hi still drops below mid, so lo ends at the
  // first entry not less than s, which is also where s belongs when absent.
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = AnsiCompareText(Items[static_cast<size_t>(mid)], s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // With hi already below mid, the loop ends at once with index at this match.
        if (Duplicates != dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Assign(const TStringList& other) {
  if (&other == this) return;
  Items = other.Items;
  // The copied order need not hold here. Duplicates is not applied to the copy.
  if (sorted_) Sort();
}

void TStringList::Exchange(int a, int b) {
  if (a < 0 || a >= Count()) IndexError(a);
  if (b < 0 || b >= Count()) IndexError(b);
  std::swap(Items[static_cast<size_t>(a)], Items[static_cast<size_t>(b)]);
}

void TStringList::Sort() {
  // The sort is stable, so equal entries keep their relative order.
  std::stable_sort(Items.begin(), Items.end(), [](const std::string& x, const std::string& y) {
    return AnsiCompareText(x, y) < 0;
  });
}

void TStringList::SetSorted(bool sorted) {
  // Turning sorting off leaves the current order as it is.
  if (sorted && !sorted_) Sort();
  sorted_ = sorted;
}

std::string TStringList::Text() const {
  std::string r;
  for (const auto& s : Items) {
    r += s;
    // The last entry gets a CRLF too; an empty list gives "".
    r += "\r\n";
  }
  return r;
}

void TStringList::SetText(const std::string& text) {
  Clear();
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] != '\r' && text[j] != '\n') ++j;
    Add(text.substr(i, j - i));
    if (j < text.size() && text[j] == '\r') ++j;
    // Lines end at CR, LF or CRLF: "a\r\nb\n" gives "a" and "b", a final terminator adds no empty
    // entry, and "\n\n" gives two empty ones. Entries go through Add, so a sorted list sorts them
    // and applies Duplicates.
    if (j < text.size() && text[j] == '\n' && (j == i || text[j - 1] != '\n')) ++j;
    i = j;
  }
}
