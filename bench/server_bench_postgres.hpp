#pragma once
// The baseline of the server benchmark: a PostgreSQL cluster of its own, made with initdb in a temporary
// directory and served on a loopback port, and libpq connections to it that store each document in a jsonb
// column under a bigint primary key.

#include <libpq-fe.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace server_bench {

// The cluster, from initdb to `pg_ctl stop`. Its server programs run as `nobody` when the benchmark runs as root,
// since PostgreSQL refuses to run as root.
class postgres_cluster_t {
 public:
  // `settings` are the server's settings beside its defaults, each "name=value".
  explicit postgres_cluster_t(const std::vector<std::string> &settings = {});
  ~postgres_cluster_t();
  postgres_cluster_t(const postgres_cluster_t &) = delete;
  postgres_cluster_t &operator=(const postgres_cluster_t &) = delete;

  std::string conninfo() const;
  // Who runs the server programs, for the benchmark's output.
  const std::string &run_as() const { return run_as_; }
  // The postmaster, whose children are all the cluster's other processes.
  pid_t pid() const;

 private:
  // Runs a program of the cluster's bin folder and waits for it; throws unless it exits with 0.
  void run(const std::vector<std::string> &args) const;

  std::filesystem::path dir_;
  std::string run_as_;
  int port_ = 0;
};

// One connection with its prepared statements.
class postgres_client_t {
 public:
  explicit postgres_client_t(const std::string &conninfo);
  ~postgres_client_t();
  postgres_client_t(const postgres_client_t &) = delete;
  postgres_client_t &operator=(const postgres_client_t &) = delete;

  // Runs a statement without parameters; throws unless it succeeds.
  void exec(const std::string &sql);
  // Runs the statement, prepared under `name` on its first run, with the parameters; throws unless it succeeds.
  // The number of rows it returned, or, for a statement that returns none, the number it changed.
  int64_t run(const std::string &name, const std::string &sql, const std::vector<std::string> &params);
  // One statement, one commit, for all the documents, into a table with the columns id and doc.
  void insert(const std::string &table, const std::vector<int64_t> &ids, const std::vector<std::string> &docs);

 private:
  PGconn *conn_;
  std::set<std::string> prepared_;
};

}  // namespace server_bench
