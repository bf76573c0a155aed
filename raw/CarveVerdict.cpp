#include "raw/CarveVerdict.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <memory>

#include <jpeglib.h>

#include "raw/JpegValidator.h"
#include "raw/RawTree.h"
#include "scan/DataRunList.h"
#include "scan/FileNode.h"
#include "storage/StorageDev.h"

namespace tarnwick {

namespace {

constexpr std::uint64_t kSectorBytes = 512;
// Above this a row's DC steps from the row above are not this picture's.
constexpr double kForeignRowScore = 4.0;

// libjpeg-turbo's errors end the decode through longjmp; its warnings (corrupt
// data, a premature end) are counted with where the input stood.
struct DecodeErrors {
  jpeg_error_mgr manager{};
  std::jmp_buf escape{};
  bool warned = false;
  std::size_t warnedAt = 0;
  const std::uint8_t* start = nullptr;
};

void OnError(j_common_ptr info) {
  auto* errors = reinterpret_cast<DecodeErrors*>(info->err);
  std::longjmp(errors->escape, 1);
}

void OnMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace messages
  auto* errors = reinterpret_cast<DecodeErrors*>(info->err);
  if (errors->warned) return;
  errors->warned = true;
  auto* d = reinterpret_cast<j_decompress_ptr>(info);
  if (d->src != nullptr && d->src->next_input_byte != nullptr)
    errors->warnedAt = static_cast<std::size_t>(d->src->next_input_byte - errors->start);
}

// Full decode; the per cent of the bytes before the first warning, 100
// when there was none, nullopt when the decode failed at once.
std::optional<int> FullDecodePercent(ByteView bytes) {
  jpeg_decompress_struct info{};
  DecodeErrors errors;
  errors.start = bytes.data();
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = OnError;
  errors.manager.emit_message = OnMessage;
  std::vector<std::uint8_t> row;
  if (setjmp(errors.escape) != 0) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return std::nullopt;
  }
  jpeg_start_decompress(&info);
  row.resize(static_cast<std::size_t>(info.output_width) * static_cast<std::size_t>(info.output_components));
  while (info.output_scanline < info.output_height) {
    JSAMPROW p = row.data();
    if (jpeg_read_scanlines(&info, &p, 1) != 1) break;
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  if (!errors.warned) return 100;
  return bytes.empty() ? 0 : static_cast<int>(std::min<std::uint64_t>(99, errors.warnedAt * 100 / bytes.size()));
}

// The per cent of the blocks of the frame that decode before the
// photograph's own data ends. A decode goes on long past that end: a run of
// zeros decodes as short valid codes, and so does another photograph made
// with the same tables. So the end is the first of: where the decode
// fails, the first whole sector of zeros, the first MCU row whose DC values
// do not continue the rows above; the blocks are those of the rows before it.
int DecodedPercent(const JpegValidator& validator, ByteView bytes) {
  if (validator.Validate(bytes).end == JpegDecodeEnd::Complete) return 100;
  JpegValidator::Rows rows;
  const JpegValidation decoded = validator.ValidateRows(bytes, rows);
  const std::uint64_t perRow = validator.McusPerRow();
  const std::uint64_t rowCount = perRow == 0 ? 0 : validator.Mcus() / perRow;
  if (decoded.blocksTotal == 0 || rowCount == 0 || rows.starts.empty() || rows.starts.size() > rowCount)
    return decoded.PercentDecoded();
  std::uint64_t end = std::min<std::uint64_t>(decoded.length, bytes.size());
  for (std::uint64_t at = (rows.starts[0].offset + kSectorBytes - 1) / kSectorBytes * kSectorBytes; at + kSectorBytes <= end;
       at += kSectorBytes) {
    const std::uint8_t* sector = bytes.data() + at;
    if (std::all_of(sector, sector + kSectorBytes, [](std::uint8_t b) { return b == 0; })) {
      end = at;
      break;
    }
  }
  for (std::uint64_t r = 2; r + 1 < rows.starts.size() && rows.starts[r].offset < end; ++r)
    if (JpegValidator::JointScore(rows.dc, perRow, r) > kForeignRowScore) {
      end = std::min(end, rows.starts[r].offset);
      break;
    }
  if (end >= decoded.length) return decoded.PercentDecoded();
  // Whole rows before the end, and the part of the row it falls in.
  std::uint64_t row = 0;
  while (row + 1 < rows.starts.size() && rows.starts[row + 1].offset <= end) ++row;
  double rowsBefore = static_cast<double>(row);
  if (row + 1 < rows.starts.size() && rows.starts[row + 1].offset > rows.starts[row].offset)
    rowsBefore += static_cast<double>(end - std::min(end, rows.starts[row].offset)) /
                  static_cast<double>(rows.starts[row + 1].offset - rows.starts[row].offset);
  const double blocks = rowsBefore * static_cast<double>(decoded.blocksTotal) / static_cast<double>(rowCount);
  return static_cast<int>(std::min(99.0, std::min(blocks, static_cast<double>(decoded.blocksDecoded)) * 100.0 /
                                             static_cast<double>(decoded.blocksTotal)));
}

bool EndsWithJpg(std::u16string_view name) {
  if (name.size() < 4) return false;
  const std::u16string_view ext = name.substr(name.size() - 4);
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
  return ext[0] == u'.' && lower(ext[1]) == u'j' && lower(ext[2]) == u'p' && lower(ext[3]) == u'g';
}

}  // namespace

CarveVerdict JudgeJpeg(ByteView bytes, unsigned pieces) {
  CarveVerdict verdict;
  const auto validator = JpegValidator::Parse(bytes);
  if (!validator) {
    verdict.kind = CarveVerdictKind::kDamaged;
    return verdict;
  }
  int percent = 0;
  if (validator->Decodable()) {
    percent = DecodedPercent(*validator, bytes);
  } else {
    percent = FullDecodePercent(bytes).value_or(0);
  }
  if (percent == 100) {
    verdict.kind = pieces > 1 ? CarveVerdictKind::kReassembled : CarveVerdictKind::kIntact;
    verdict.pieces = pieces;
  } else {
    verdict.kind = CarveVerdictKind::kDamaged;
    verdict.percent = percent;
  }
  return verdict;
}

CarveVerdict JudgeCarvedFile(IStorageDev& device, const CFileNode& node) {
  const auto* p = dynamic_cast<const CRAWFileProperties*>(node.properties);
  if (p == nullptr || p->IsDirectory() || !EndsWithJpg(p->GetNameView())) return {};
  const std::int64_t size = p->GetSize();
  IDataRunList* runs = p->GetDataRunList();
  if (size <= 0 || static_cast<std::uint64_t>(size) > kMaxJudgedBytes || runs == nullptr) return {};
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(size));
  unsigned pieces = 0;
  std::vector<std::uint8_t> sector(kSectorBytes);
  for (const DataRun* run = runs->First(); run != nullptr && bytes.size() < static_cast<std::uint64_t>(size);
       run = runs->Next()) {
    if (run->start < 0 || run->length <= 0) return {};
    ++pieces;
    const auto first = static_cast<std::uint64_t>(run->start);
    const auto count = static_cast<std::uint64_t>(run->length);
    const std::uint64_t want = std::min<std::uint64_t>(count * kSectorBytes, static_cast<std::uint64_t>(size) - bytes.size());
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>((want + kSectorBytes - 1) / kSectorBytes * kSectorBytes));
    if (!device.ReadSectors(bytes.data() + at, first, (want + kSectorBytes - 1) / kSectorBytes)) {
      bytes.resize(at);
      break;  // judged on what could be read
    }
    bytes.resize(at + static_cast<std::size_t>(want));
  }
  return JudgeJpeg(ByteView(bytes.data(), bytes.size()), pieces);
}

std::string_view VerdictWord(CarveVerdictKind kind) {
  switch (kind) {
    case CarveVerdictKind::kIntact:
      return "intact";
    case CarveVerdictKind::kReassembled:
      return "reassembled";
    case CarveVerdictKind::kDamaged:
      return "damaged";
    case CarveVerdictKind::kNotChecked:
      break;
  }
  return "not checked";
}

std::optional<CarveVerdictKind> VerdictFromWord(std::string_view word) {
  for (auto kind : {CarveVerdictKind::kIntact, CarveVerdictKind::kReassembled, CarveVerdictKind::kDamaged})
    if (word == VerdictWord(kind)) return kind;
  return std::nullopt;
}

}  // namespace tarnwick
