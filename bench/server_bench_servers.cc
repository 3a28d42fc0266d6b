// Both sides of the server benchmark: their start, the loading of the stored documents, the warming of their
// caches and the readings of their processes.

#include "server_bench_servers.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>
#include <stdexcept>
#include <vector>

#include "process_status.hpp"
#include "server_bench_data.hpp"
#include "server_bench_ours.hpp"

namespace server_bench {

namespace {

// Our page cache, in MB, as large as PostgreSQL's shared buffers: the stored documents and their indexes fit.
const std::string our_cache_mb = "1024";

// What a user gives PostgreSQL for this data on this machine: shared buffers that hold the stored documents with
// their indexes, the memory the kernel caches for it, and room for the WAL of the insert rows between checkpoints.
// Commits stay synchronous (but for insert_soft) and fsync stays on.
const std::vector<std::string> postgres_settings = {"shared_buffers=1GB", "effective_cache_size=8GB",
                                                    "max_wal_size=4GB", "maintenance_work_mem=256MB"};

// The relations pg_prewarm reads into the shared buffers: the stored tables and their indexes.
const std::vector<std::string> stored_relations = {"docs",      "docs_pkey",  "scan",
                                                   "scan_pkey", "scan_group", "scan_count"};

void load_ours(int port) {
  our_client_t admin(port, password);
  admin.run(R"js([57,["bench"]])js");
  for (const char *table : {"docs", "scan", "inserts"})
    admin.run(std::string(R"js([60,[[14,["bench"]],")js") + table + "\"]]");
  for (const char *index : {"group", "count"})
    admin.run("[75,[" + scan_table + ",\"" + index + "\",[69,[[2,[1]],[170,[[10,[1]],\"" + index + "\"]]]]]]");
  // Soft inserts, then a sync of each table: the load's documents are on disk before the rows, sooner.
  for (int64_t first = 0; first < stored_documents; first += batch_size) {
    const documents_t batch(first, batch_size);
    admin.insert(docs_table, batch.docs, "soft");
    admin.insert(scan_table, batch.docs, "soft");
  }
  admin.run("[140,[" + scan_table + "]]");
  for (const std::string &table : {docs_table, scan_table}) admin.run("[138,[" + table + "]]");
}

void load_theirs(const std::string &conninfo) {
  postgres_client_t pg(conninfo);
  pg.exec("CREATE EXTENSION pg_prewarm");
  for (const char *table : {"docs", "scan", "inserts"})
    pg.exec(std::string("CREATE TABLE ") + table + " (id bigint PRIMARY KEY, doc jsonb NOT NULL)");
  pg.exec("CREATE INDEX scan_group ON scan (((doc->>'group')::bigint))");
  pg.exec("CREATE INDEX scan_count ON scan (((doc->>'count')::bigint))");
  // Asynchronous commits, then a checkpoint: the load's documents are on disk before the rows, sooner.
  pg.exec("SET synchronous_commit = off");
  for (int64_t first = 0; first < stored_documents; first += batch_size) {
    const documents_t batch(first, batch_size);
    pg.insert("docs", batch.ids, batch.docs);
    pg.insert("scan", batch.ids, batch.docs);
  }
  pg.exec("VACUUM ANALYZE");
  pg.exec("CHECKPOINT");
}

}  // namespace

usage_t usage_t::operator-(const usage_t &earlier) const {
  usage_t difference{cpu_seconds - earlier.cpu_seconds, stages};
  for (auto &[name, sum] : difference.stages) {
    auto before = earlier.stages.find(name);
    if (before == earlier.stages.end())
      continue;
    sum.count -= before->second.count;
    sum.nanoseconds -= before->second.nanoseconds;
  }
  return difference;
}

usage_t &usage_t::operator+=(const usage_t &more) {
  cpu_seconds += more.cpu_seconds;
  for (const auto &[name, sum] : more.stages) {
    stages[name].count += sum.count;
    stages[name].nanoseconds += sum.nanoseconds;
  }
  return *this;
}

namespace {

// Where our server writes its stage sums, named for this process; set in its environment before it starts.
std::string stages_file(bool time_stages) {
  if (!time_stages)
    return "";
  const std::string path = "/tmp/server_bench_stages_" + std::to_string(getpid());
  setenv("QM_STAGE_TIMES", path.c_str(), 1);
  return path;
}

// The sums in the file as the server last wrote it (every 200 ms): one line a stage, its name, count and total.
std::map<std::string, stage_sum_t> read_stages(const std::string &path) {
  std::map<std::string, stage_sum_t> stages;
  std::ifstream in(path);
  std::string name;
  stage_sum_t sum;
  while (in >> name >> sum.count >> sum.nanoseconds) stages[name] = sum;
  return stages;
}

}  // namespace

servers_t::stages_file_t::~stages_file_t() {
  if (path.empty())
    return;
  std::remove(path.c_str());
  std::remove((path + ".part").c_str());
}

servers_t::servers_t(bool time_stages)
    : stages_file_{stages_file(time_stages)},
      ours_(driver_bench::server_binary(), "server_bench", password, {"--cache-size", our_cache_mb}),
      theirs_(postgres_settings) {
  // Both sides load at once.
  std::future<void> theirs = std::async(std::launch::async, load_theirs, theirs_.conninfo());
  load_ours(ours_.port());
  theirs.get();
}

void servers_t::warm() {
  our_client_t ours(ours_.port(), password);
  // A filter that no document passes reads every document and sends none.
  for (const std::string &stream : {docs_table, scan_table, "[41,[" + scan_table + "],{\"index\":\"group\"}]",
                                    "[41,[" + scan_table + "],{\"index\":\"count\"}]"}) {
    if (ours.count_stream("[39,[" + stream + ",{\"bucket\":-1}]]", document_marker) != 0)
      throw std::runtime_error("a document passed the filter that none passes");
  }
  postgres_client_t theirs(theirs_.conninfo());
  for (const std::string &relation : stored_relations) theirs.exec("SELECT pg_prewarm('" + relation + "')");
}

usage_t servers_t::usage(side_t side) const {
  usage_t usage{process_status::tree_cpu_seconds(side == side_t::ours ? ours_.pid() : theirs_.pid()), {}};
  if (side == side_t::ours && !stages_file_.path.empty()) {
    // The server rewrites the file every 200 ms: the sums read are those of the last rewrite.
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    usage.stages = read_stages(stages_file_.path);
  }
  return usage;
}

std::string servers_t::setup() const {
  std::string settings;
  for (const std::string &setting : postgres_settings) settings += " " + setting;
  return "ours: " + driver_bench::server_binary() + " with --cache-size " + our_cache_mb +
         " (MB); its tables read once before each workload that reads them\n"
         "PostgreSQL 15: its server programs run as " +
         theirs_.run_as() + ", with" + settings +
         "; default synchronous_commit (off for insert_soft), fsync on; its tables and indexes prewarmed with "
         "pg_prewarm before each workload that reads them\n"
         "both on 127.0.0.1, " +
         std::to_string(stored_documents) + " documents of 1 KB in docs and in scan\n";
}

}  // namespace server_bench
