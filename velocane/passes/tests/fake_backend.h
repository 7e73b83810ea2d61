// Input metadata for pass tests: a backend that knows the tables it was given by address.
#ifndef VELOCANE_PASSES_TESTS_FAKE_BACKEND_H_
#define VELOCANE_PASSES_TESTS_FAKE_BACKEND_H_

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velocane/lib/backend.h"
#include "velocane/lib/metadata/metadata.h"

namespace velocane::testing {

// Metadata of one-level string labels over a default index; with `dtypes` (one Arrow type name
// per label), also the column facts the backend reports.
inline std::shared_ptr<Metadata> Columns(const std::vector<std::string>& labels,
                                         const std::vector<std::string>& dtypes = {}) {
  Metadata::Columns data, index{std::make_shared<ColumnMetadata>(ColumnName::None())};
  for (const std::string& label : labels)
    data.push_back(std::make_shared<ColumnMetadata>(ColumnName::Single(label)));
  auto metadata = std::make_shared<Metadata>(data, index, ColumnName::None(), false);
  if (dtypes.empty()) return metadata;
  std::vector<AdditionalColumnMetadata> facts(dtypes.size());
  for (size_t i = 0; i < dtypes.size(); ++i) facts[i].dtype = dtypes[i];
  return metadata->WithAdditionalColumnMetadataVector(facts);
}

// A backend that knows the metadata of the inputs it was given, by address; it never reads them.
class FakeBackend : public PassBackendInterface {
 public:
  // The stand-in input value for argument `i`.
  runa::AsyncValue* Input(size_t i, std::shared_ptr<Metadata> metadata) {
    auto* value = reinterpret_cast<runa::AsyncValue*>(0x1000 + 0x10 * i);
    metadata_[value] = std::move(metadata);
    return value;
  }
  std::shared_ptr<Metadata> GetMetadata(runa::AsyncValue* value) const override {
    auto it = metadata_.find(value);
    return it == metadata_.end() ? nullptr : it->second;
  }

 private:
  std::map<runa::AsyncValue*, std::shared_ptr<Metadata>> metadata_;
};

}  // namespace velocane::testing

#endif  // VELOCANE_PASSES_TESTS_FAKE_BACKEND_H_
