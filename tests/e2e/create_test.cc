// What `create` leaves on disk: the data directory with owner-only permissions, no lock, and a metadata file whose
// bytes are checked from the static header through the metablocks and the block index down to the superblock and
// the root leaf of its tree.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/server_process.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace {
namespace create_test {

constexpr size_t block_size = 4096;
constexpr size_t extent_size = 2097152;
constexpr size_t slot_count = 7;
constexpr size_t payload_size = 3736;
constexpr int inline_capacity = 112;
constexpr uint64_t null_block_id = UINT64_MAX;

std::set<std::string> directory_entries(const std::string &path) {
  std::set<std::string> names;
  DIR *d = opendir(path.c_str());
  if (d == nullptr)
    return names;
  while (dirent *e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..")
      names.insert(name);
  }
  closedir(d);
  return names;
}

// The permission bits and the kind of file; 0 when it is missing.
mode_t mode_of(const std::string &path) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & (S_IFMT | 07777);
}

// Bounded little-endian reads from the file's bytes.
class file_bytes_t {
 public:
  explicit file_bytes_t(std::string bytes) : bytes_(std::move(bytes)) {}
  size_t size() const { return bytes_.size(); }
  bool holds(uint64_t offset, uint64_t n) const { return offset <= bytes_.size() && n <= bytes_.size() - offset; }
  std::string at(uint64_t offset, uint64_t n) const { return holds(offset, n) ? bytes_.substr(offset, n) : ""; }
  template <class T>
  T get(uint64_t offset) const {
    T value = 0;
    if (holds(offset, sizeof(T)))
      memcpy(&value, bytes_.data() + offset, sizeof(T));
    return value;
  }
  bool zero(uint64_t offset, uint64_t n) const {
    return holds(offset, n) &&
           std::all_of(bytes_.begin() + offset, bytes_.begin() + offset + n, [](char c) { return c == '\0'; });
  }
  const std::string &all() const { return bytes_; }

 private:
  std::string bytes_;
};

// CRC-32 as zlib computes it (reflected polynomial 0xEDB88320); chained calls continue one checksum.
uint32_t crc32_update(uint32_t crc, const std::string &data) {
  crc = ~crc;
  for (unsigned char byte : data) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

template <class T>
std::string le(T value) {
  return std::string(reinterpret_cast<const char *>(&value), sizeof(T));
}

// The payload of a new file's first metablock: no extents, no index entries, no active data extent.
std::string initial_payload() {
  std::string p = le<int64_t>(0);
  for (int shard = 0; shard < 4; ++shard) {
    p += le<int64_t>(-1) + le<int32_t>(0) + le<int32_t>(0) + le<int64_t>(-1) + le<int32_t>(0) + le<int32_t>(0);
  }
  p += std::string(inline_capacity * 32, '\0') + le<int32_t>(0) + le<int32_t>(0) + le<int64_t>(-1);
  return p;
}

struct index_entry_t {
  int64_t offset;
  uint32_t size;
};

// Applies the entries at offset in order, as start-up replays them (later entries win, fillers are skipped).
void replay_entries(const file_bytes_t &f, uint64_t offset, int64_t count, std::map<uint64_t, index_entry_t> *index) {
  for (int64_t j = 0; j < count; ++j) {
    const uint64_t e = offset + 32 * static_cast<uint64_t>(j);
    ASSERT_TRUE(f.holds(e, 32)) << "index entry beyond the end of the file at " << e;
    EXPECT_EQ(0u, f.get<uint32_t>(e)) << "reserved word of the index entry at " << e;
    const uint64_t id = f.get<uint64_t>(e + 8);
    const int64_t image = f.get<int64_t>(e + 24);
    if (id == null_block_id && image == -1)
      continue;
    (*index)[id] = index_entry_t{image, f.get<uint32_t>(e + 4)};
  }
}

// One LBA extent: its header, then count entries.
void replay_extent(const file_bytes_t &f, int64_t extent, int64_t count, std::map<uint64_t, index_entry_t> *index) {
  ASSERT_GT(extent, 0);
  ASSERT_EQ(0, extent % static_cast<int64_t>(extent_size));
  EXPECT_EQ(std::string("lbamagic") + std::string(24, '\0'), f.at(extent, 32)) << "LBA extent at " << extent;
  replay_entries(f, extent + 32, count, index);
}

// Rebuilds the block index from a metablock's payload: each shard's listed extents, its current extent, then the
// inline entries, which are the newest.
std::map<uint64_t, index_entry_t> replay_index(const file_bytes_t &f, uint64_t payload) {
  std::map<uint64_t, index_entry_t> index;
  for (int shard = 0; shard < 4; ++shard) {
    const uint64_t record = payload + 8 + 32 * shard;
    const int64_t current = f.get<int64_t>(record);
    const int32_t current_count = f.get<int32_t>(record + 8);
    const int64_t superblock = f.get<int64_t>(record + 16);
    const int32_t superblock_count = f.get<int32_t>(record + 24);
    if (superblock != -1) {
      EXPECT_EQ(std::string("lbasuper") + std::string(8, '\0'), f.at(superblock, 16));
      for (int32_t k = 0; k < superblock_count; ++k) {
        replay_extent(f, f.get<int64_t>(superblock + 16 + 16 * k), f.get<int64_t>(superblock + 24 + 16 * k), &index);
      }
    }
    if (current != -1)
      replay_extent(f, current, current_count, &index);
  }
  replay_entries(f, payload + 136, f.get<int32_t>(payload + 3720), &index);
  return index;
}

// The payload of a block as the index places it: the 8-byte header must name the block.
std::string block_payload(const file_bytes_t &f, const std::map<uint64_t, index_entry_t> &index, uint64_t id) {
  auto it = index.find(id);
  if (it == index.end()) {
    ADD_FAILURE() << "block " << id << " is not in the index";
    return "";
  }
  const index_entry_t &e = it->second;
  EXPECT_EQ(block_size, e.size) << "stored size of block " << id;
  EXPECT_GE(e.offset, static_cast<int64_t>(extent_size)) << "block " << id << " lies in the first extent";
  EXPECT_EQ(0, e.offset % 512) << "block " << id;
  EXPECT_TRUE(f.holds(e.offset, block_size)) << "block " << id << " beyond the end of the file";
  EXPECT_EQ(id, f.get<uint64_t>(e.offset)) << "header of block " << id;
  return f.at(e.offset + 8, block_size - 8);
}

TEST(ServeCreate, MakesOwnerOnlyFilesAndLeavesNoLock) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  // With no mask the permissions are the ones the server asks for.
  const mode_t saved_mask = umask(0);
  e2e::create_directory(dir, {"-n", "gamma", "--initial-password", "e2e-secret-word"});
  umask(saved_mask);

  EXPECT_EQ((std::set<std::string>{"initialized", "log_file", "metadata", "tmp"}), directory_entries(dir));
  EXPECT_EQ(S_IFDIR | 0700, mode_of(dir));
  EXPECT_EQ(S_IFDIR | 0700, mode_of(dir + "/tmp"));
  EXPECT_EQ(S_IFREG | 0600, mode_of(dir + "/metadata"));
  EXPECT_EQ(S_IFREG | 0600, mode_of(dir + "/log_file"));
  // The mark of a completed initialization is an empty file.
  EXPECT_EQ(S_IFREG | 0600, mode_of(dir + "/initialized"));
  EXPECT_EQ("", e2e::read_file(dir + "/initialized"));
  // The file was made under tmp/ and moved into place once complete.
  EXPECT_EQ(std::set<std::string>{}, directory_entries(dir + "/tmp"));

  const int fd = open((dir + "/metadata").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_LE(0, fd);
  EXPECT_EQ(0, flock(fd, LOCK_EX | LOCK_NB)) << "the metadata file is still locked";
  close(fd);

  std::vector<std::string> infos;
  for (const e2e::log_line_t &line : e2e::parse_log(e2e::read_file(dir + "/log_file"))) {
    if (line.level == "info")
      infos.push_back(line.message);
  }
  EXPECT_NE(infos.end(),
            std::find(infos.begin(), infos.end(), "Created directory '" + dir + "' and a metadata file inside it."));

  const std::string metadata = e2e::read_file(dir + "/metadata");
  EXPECT_EQ(std::string::npos, metadata.find("e2e-secret-word")) << "the password is stored as given";
  EXPECT_EQ(std::string::npos, e2e::read_file(dir + "/log_file").find("e2e-secret-word"));

  // A second create refuses the directory and leaves it as it is.
  const test_support::child_result_t again = test_support::run_program(QUILLMOOR_BINARY, {"create", "-d", dir});
  EXPECT_EQ(1, again.exit_code);
  EXPECT_EQ("The path '" + dir + "' already exists.  Delete it and try again.\n", again.err);
  EXPECT_EQ(metadata, e2e::read_file(dir + "/metadata"));
}

TEST(ServeCreate, MetadataFileHoldsHeaderMetablocksAndSuperblock) {
  test_support::temp_dir_t tmp;
  const std::string dir = tmp.path() + "/data";
  e2e::create_directory(dir, {"-n", "delta", "--initial-password", "pw"});
  const file_bytes_t f(e2e::read_file(dir + "/metadata"));
  ASSERT_GE(f.size(), extent_size) << "the file ends inside its first extent";

  // The static header, and nothing else before the first metablock slot.
  std::string header(512, '\0');
  memcpy(&header[0], "Quillmoor", 9);
  memcpy(&header[16], "2.2", 3);
  header.replace(32, 16, le<uint64_t>(block_size) + le<uint64_t>(extent_size));
  EXPECT_EQ(header, f.at(0, 512));
  EXPECT_TRUE(f.zero(512, block_size - 512));

  // The metablock slots: each written slot carries the next sequence number after the one before it (the file was
  // made with sequence 1 in the first slot), the slots never written are zero.
  struct slot_t {
    bool valid;
    int64_t sequence;
  };
  std::vector<slot_t> slots;
  for (size_t i = 0; i < slot_count; ++i) {
    SCOPED_TRACE("metablock slot " + std::to_string(i));
    const uint64_t s = block_size * (i + 1);
    if (f.zero(s, block_size)) {
      slots.push_back({false, 0});
      continue;
    }
    EXPECT_EQ("metablck", f.at(s, 8));
    EXPECT_EQ(8u, f.get<uint32_t>(s + 8));
    const uint32_t crc =
        crc32_update(crc32_update(crc32_update(0, f.at(s + 8, 4)), f.at(s + 16, 8)), f.at(s + 24, payload_size));
    EXPECT_EQ(crc, f.get<uint32_t>(s + 12));
    EXPECT_TRUE(f.zero(s + 24 + payload_size, block_size - 24 - payload_size));
    const uint64_t p = s + 24;
    EXPECT_EQ(0, f.get<int64_t>(p));
    for (int shard = 0; shard < 4; ++shard) {
      const uint64_t r = p + 8 + 32 * shard;
      EXPECT_EQ(0, f.get<int32_t>(r + 12));
      EXPECT_EQ(0, f.get<int32_t>(r + 28));
      if (f.get<int64_t>(r) == -1) {
        EXPECT_EQ(0, f.get<int32_t>(r + 8));
      }
      if (f.get<int64_t>(r + 16) == -1) {
        EXPECT_EQ(0, f.get<int32_t>(r + 24));
      }
    }
    const int32_t inline_count = f.get<int32_t>(p + 3720);
    EXPECT_LE(0, inline_count);
    EXPECT_GE(inline_capacity, inline_count);
    EXPECT_TRUE(f.zero(p + 136 + 32 * inline_count, 32 * (inline_capacity - inline_count)));
    EXPECT_EQ(0, f.get<int32_t>(p + 3724));
    const int64_t active = f.get<int64_t>(p + 3728);
    EXPECT_TRUE(active == -1 || (active > 0 && active % static_cast<int64_t>(extent_size) == 0)) << active;
    const int64_t sequence = f.get<int64_t>(s + 16);
    if (sequence == 1) {
      EXPECT_EQ(initial_payload(), f.at(p, payload_size));
    }
    slots.push_back({true, sequence});
  }
  size_t newest = 0;
  for (size_t i = 0; i < slot_count; ++i) {
    if (slots[i].valid && (!slots[newest].valid || slots[i].sequence > slots[newest].sequence))
      newest = i;
  }
  ASSERT_TRUE(slots[newest].valid) << "no metablock";
  const int64_t writes = slots[newest].sequence;
  // The creation and at least the index write of the creating transaction.
  EXPECT_GE(writes, 2);
  EXPECT_EQ(static_cast<size_t>((writes - 1) % slot_count), newest);
  for (size_t i = 0; i < slot_count; ++i) {
    const int64_t back = static_cast<int64_t>((newest + slot_count - i) % slot_count);
    if (back < std::min<int64_t>(writes, slot_count)) {
      EXPECT_TRUE(slots[i].valid && slots[i].sequence == writes - back) << "slot " << i;
    } else {
      EXPECT_FALSE(slots[i].valid) << "slot " << i;
    }
  }

  // Block 0 through the newest metablock's index: the tree's superblock.
  const std::map<uint64_t, index_entry_t> index = replay_index(f, block_size * (newest + 1) + 24);
  const std::string superblock = block_payload(f, index, 0);
  ASSERT_EQ(block_size - 8, superblock.size());
  EXPECT_EQ("QMmk", superblock.substr(0, 4));
  int64_t root, stats;
  memcpy(&root, superblock.data() + 4, 8);
  memcpy(&stats, superblock.data() + 12, 8);
  EXPECT_EQ(-1, stats);
  EXPECT_EQ(std::string(block_size - 8 - 20, '\0'), superblock.substr(20));

  // The five records of a new server are few and small: the root is the only leaf and holds every key.
  ASSERT_GT(root, 0) << "the tree is empty";
  const std::string leaf = block_payload(f, index, static_cast<uint64_t>(root));
  EXPECT_EQ("QMln", leaf.substr(0, 4));
  for (const std::string key :
       {"server_id", "server_config", "cluster_semilattice", "auth_semilattice", "heartbeat_semilattice"}) {
    EXPECT_NE(std::string::npos, leaf.find(static_cast<char>(key.size()) + key)) << key;
  }
}

}  // namespace create_test
}  // namespace
