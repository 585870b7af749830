/*
 * Fingerprints a plan's tables and later tells whether the folder still holds the same ones.
 * Writing and checking both go through table_digests, which cuts the files into pieces, hashes the
 * pieces on a thread pool and folds the piece digests of each file into one. write_plan_stamp
 * stores the results in stamp.csv, so the tables must have their final names and contents before
 * it is called. check_plan_stamp reads the names back from that file, hashes those tables again
 * and compares.
 */
#include "planning/plan_stamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "planning/csv_table.h"
#include "util/thread_count.h"
#include "util/thread_pool.h"

namespace fs = std::filesystem;

namespace talvo::sweep {

namespace {

// Part of the digest's definition, not just a buffer size: with another value, files longer than
// the smaller piece get other digests and stamps already written no longer match.
constexpr std::size_t kPiece = std::size_t{8} << 20;
constexpr std::size_t kDigest = 32;   // bytes of a SHA-256 digest

void sha256(const void* data, std::size_t size, unsigned char* out) {
  unsigned int n = 0;
  EVP_Digest(data, size, out, &n, EVP_sha256(), nullptr);
}

std::string hex(const unsigned char* d, std::size_t size) {
  static const char* const digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < size; ++i) {
    s += digits[d[i] >> 4];
    s += digits[d[i] & 15];
  }
  return s;
}

// A file opened for its digest: its descriptor, size and first piece.
struct HashedFile {
  int fd = -1;
  // first and pieces count over all files together: a 20 MiB table followed by an empty one gives
  // first 0, pieces 3 and then first 3, pieces 1.
  std::size_t size = 0, first = 0, pieces = 0;
};

// The piece k of the file read into buffer (of kPiece bytes; read, not
// mapped, so that a large table costs the process no more than the buffer)
// and hashed into out; false with errno when it cannot be read.
bool hash_piece(const HashedFile& f, std::size_t k, std::vector<unsigned char>& buffer, unsigned char* out) {
  // The last piece is shorter: in a 20 MiB file piece 2 starts at 16 MiB and has 4 MiB. The inner
  // min keeps the unsigned subtraction from wrapping.
  const std::size_t offset = k * kPiece, size = std::min(kPiece, f.size - std::min(f.size, offset));
  buffer.resize(kPiece);
  // pread may return less than asked, so it is repeated until the piece is full. It takes its own
  // offset, which lets several threads read one descriptor.
  for (std::size_t done = 0; done < size;) {
    const ssize_t n = ::pread(f.fd, buffer.data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // End of file leaves errno unset, and the caller takes an errno of 0 for success.
      if (n == 0) errno = EIO;   // shorter than it was
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  sha256(size == 0 ? static_cast<const void*>("") : buffer.data(), size, out);
  return true;
}

}  // namespace

std::string plan_stamp(const std::string& description) {
  unsigned char d[kDigest];
  sha256(description.data(), description.size(), d);
  return hex(d, kDigest);
}

std::vector<std::string> table_digests(const std::string& dir, const std::vector<std::string>& names,
                                       std::string& error) {
  // error must come in empty: a message already there keeps the files from being opened and gives
  // an empty result.
  std::vector<HashedFile> files(names.size());
  std::size_t pieces = 0;
  for (std::size_t i = 0; i < names.size() && error.empty(); ++i) {
    const std::string path = (fs::path(dir) / names[i]).string();
    struct stat st {};
    files[i].fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (files[i].fd < 0 || ::fstat(files[i].fd, &st) != 0) {
      error = "cannot read " + path + ": " + std::strerror(errno);
      break;
    }
    files[i].size = static_cast<std::size_t>(st.st_size);
    files[i].first = pieces;
    // An empty file still counts as one piece, so that it has a digest and its place in digests
    // exists.
    files[i].pieces = std::max<std::size_t>(1, (files[i].size + kPiece - 1) / kPiece);
    pieces += files[i].pieces;
  }
  std::vector<unsigned char> digests(pieces * kDigest);
  if (error.empty()) {
    ThreadPool pool(std::min<int>(run_thread_count(), static_cast<int>(std::max<std::size_t>(pieces, 1))));
    // Maps a piece's overall number back to its file, for the workers and for the messages.
    std::vector<std::size_t> file_of(pieces);
    for (std::size_t i = 0; i < files.size(); ++i)
      std::fill_n(file_of.begin() + static_cast<long>(files[i].first), files[i].pieces, i);
    // One reused buffer per slot bounds the memory by the pool's size times 8 MiB, however large
    // the tables are.
    std::vector<std::vector<unsigned char>> buffers(static_cast<std::size_t>(pool.size()));
    std::vector<int> failed(pieces, 0);
    // Each piece writes only its own 32 bytes of digests and its own entry of failed, so the
    // workers need no lock.
    pool.run(pieces, [&](std::size_t p, int slot) {
      const HashedFile& f = files[file_of[p]];
      if (!hash_piece(f, p - f.first, buffers[static_cast<std::size_t>(slot)], &digests[p * kDigest]))
        failed[p] = errno;
    });
    // Taken in piece order, so the message names the first failed piece whichever thread failed
    // first.
    for (std::size_t p = 0; p < pieces && error.empty(); ++p) {
      if (failed[p] != 0)
        error = "cannot read " + (fs::path(dir) / names[file_of[p]]).string() + ": " + std::strerror(failed[p]);
    }
  }
  std::vector<std::string> out;
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (files[i].fd >= 0) ::close(files[i].fd);
    // Goes on rather than stopping, so that the descriptors of the remaining files are closed
    // after an error too.
    if (!error.empty()) continue;
    unsigned char d[kDigest];
    // A file of one piece is hashed twice as well, so the result differs from what sha256sum
    // prints for it.
    sha256(&digests[files[i].first * kDigest], files[i].pieces * kDigest, d);
    out.push_back(hex(d, kDigest));
  }
  if (!error.empty()) out.clear();
  return out;
}

bool write_plan_stamp(const std::string& dir, const std::string& stamp, const std::vector<std::string>& names,
                      std::string& error) {
  const auto digests = table_digests(dir, names, error);
  if (!error.empty()) return false;
  CsvTable t;
  t.header = {"name", "sha256"};
  // check_plan_stamp expects this row first and the tables after it.
  t.rows.push_back({"plan", stamp});
  for (std::size_t i = 0; i < names.size(); ++i) t.rows.push_back({names[i], digests[i]});
  return write_file_atomically((fs::path(dir) / "stamp.csv").string(), csv_text(t), &error);
}

std::string check_plan_stamp(const std::string& dir) {
  const fs::path path = fs::path(dir) / "stamp.csv";
  std::error_code ec;
  if (!fs::exists(path, ec)) {
    // The kind file tells the two cases apart: with it, a missing stamp means an unfinished plan.
    if (!fs::exists(fs::path(dir) / "kind", ec)) return {};   // a plan of an earlier version
    return dir + " holds no finished plan (no stamp.csv: the plan ended before its tables were all "
                 "written): run the plan again";
  }
  std::string error;
  auto text = read_file_at_most(path.string(), kMaxInputFileBytes, &error);
  std::optional<CsvTable> t;
  if (text) t = parse_csv(*text, error);
  if (!t || t->header != std::vector<std::string>{"name", "sha256"} || t->rows.empty() || t->rows[0][0] != "plan")
    return path.string() + " cannot be read" + (error.empty() ? std::string() : ": " + error);
  std::vector<std::string> names;
  for (std::size_t i = 1; i < t->rows.size(); ++i) names.push_back(t->rows[i][0]);
  const auto digests = table_digests(dir, names, error);
  if (!error.empty()) return error;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Row 0 holds the plan's own stamp, so table i stands in row i + 1.
    if (digests[i] != t->rows[i + 1][1])
      return "the tables of " + dir + " are not all of one plan: " + names[i] +
             " is not the one of the plan stamp.csv names (a plan ended between the renames of its "
             "tables): run the plan again";
  }
  return {};
}

}  // namespace talvo::sweep
