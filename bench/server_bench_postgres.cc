// The PostgreSQL cluster and connections the server benchmark measures us against.

#include "server_bench_postgres.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace server_bench {

namespace {

// Sets up a throwaway PostgreSQL cluster by running initdb and pg_ctl as child processes, and
// talks to it through libpq. The cluster's constructor settles the directory, the account and the
// port, in that order, and returns once the server is up. Clients then connect with conninfo() and
// keep one connection each, on which a named statement is prepared once and reused. The cluster's
// destructor stops the server and deletes its directory. Failed programs and failed statements
// both surface as std::runtime_error.
const char *const bin_dir = "/usr/lib/postgresql/15/bin/";

// A loopback port that was free a moment ago.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  // The port in addr is still 0, so bind lets the kernel choose one, and getsockname reads the
  // choice back.
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len) != 0)
    throw std::runtime_error("no free port for PostgreSQL");
  // The port has to be released before the server can bind it.
  close(fd);
  return ntohs(addr.sin_port);
}

// The message belongs to the connection, not to a result, so callers may clear the result first
// but must not make another libpq request in between.
[[noreturn]] void pg_fail(PGconn *conn, const std::string &what) {
  throw std::runtime_error("PostgreSQL " + what + ": " + PQerrorMessage(conn));
}

// Throws unless the result has the status; clears it.
void expect(PGconn *conn, PGresult *res, ExecStatusType status, const std::string &what) {
  const bool ok = res != nullptr && PQresultStatus(res) == status;
  PQclear(res);
  if (!ok)
    pg_fail(conn, what);
}

}  // namespace

postgres_cluster_t::postgres_cluster_t(const std::vector<std::string> &settings) {
  char pattern[] = "/tmp/server_bench_pg_XXXXXX";
  // mkdtemp writes the final name into the array, which is why the pattern is not a string
  // literal.
  if (mkdtemp(pattern) == nullptr)
    throw std::runtime_error("no temporary directory for PostgreSQL");
  dir_ = pattern;
  run_as_ = "the current user";
  // mkdtemp gives the directory to its creator alone, so without the chown initdb, running as
  // nobody, could not write there.
  if (geteuid() == 0) {
    const passwd *nobody = getpwnam("nobody");
    if (nobody == nullptr || chown(dir_.c_str(), nobody->pw_uid, nobody->pw_gid) != 0)
      throw std::runtime_error("cannot hand the PostgreSQL directory to nobody");
    run_as_ = "nobody (through runuser)";
  }
  port_ = free_port();
  try {
    // The superuser made here is the user that conninfo() names, and it logs in without a
    // password.
    run({"initdb", "-D", (dir_ / "data").string(), "-U", "bench", "-A", "trust", "-E", "UTF8", "--no-locale"});
    // pg_ctl takes all the server's options as one string and splits it at spaces, so a setting
    // that contains a space would need its own quoting.
    std::string options =
        "-c listen_addresses=127.0.0.1 -p " + std::to_string(port_) + " -c unix_socket_directories=" + dir_.string();
    for (const std::string &setting : settings) options += " -c " + setting;
    // With -w pg_ctl returns only when the server is ready or 60 seconds have passed, so clients
    // can connect as soon as the constructor is done.
    run({"pg_ctl", "-D", (dir_ / "data").string(), "-l", (dir_ / "log").string(), "-w", "-t", "60", "-o", options,
         "start"});
  } catch (const std::exception &e) {
    // The cluster's log goes with the directory; its last lines go into the error.
    std::string log;
    if (FILE *f = fopen((dir_ / "log").c_str(), "r")) {
      // Each read replaces the one before, which leaves the end of the log: its last line, or the
      // last piece of a line over 511 characters.
      char line[512];
      while (fgets(line, sizeof(line), f) != nullptr) log = line;
      fclose(f);
    }
    // The destructor does not run for an object whose constructor throws, so the directory is
    // removed here. The error code keeps a failed removal from replacing the real error.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
    throw std::runtime_error(std::string(e.what()) + (log.empty() ? "" : ": " + log));
  }
}

postgres_cluster_t::~postgres_cluster_t() {
  try {
    // Fast mode disconnects clients that are still connected instead of waiting for them to leave.
    run({"pg_ctl", "-D", (dir_ / "data").string(), "-w", "-t", "60", "-m", "fast", "stop"});
  } catch (const std::exception &) {
    // The directory goes anyway; a server left behind has lost its files.
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

std::string postgres_cluster_t::conninfo() const {
  return "host=127.0.0.1 port=" + std::to_string(port_) + " user=bench dbname=postgres";
}

pid_t postgres_cluster_t::pid() const {
  // The first line of postmaster.pid is the postmaster's process id.
  std::ifstream file(dir_ / "data" / "postmaster.pid");
  long pid = 0;
  if (!(file >> pid) || pid <= 0)
    throw std::runtime_error("no postmaster.pid in the PostgreSQL cluster");
  return static_cast<pid_t>(pid);
}

void postgres_cluster_t::run(const std::vector<std::string> &args) const {
  std::vector<std::string> full;
  if (geteuid() == 0)
    full = {"/usr/sbin/runuser", "-u", "nobody", "--"};
  // execv does not search PATH, so the program needs its full path; args must hold at least the
  // program's name.
  full.push_back(bin_dir + args[0]);
  full.insert(full.end(), args.begin() + 1, args.end());
  const pid_t pid = fork();
  if (pid < 0)
    throw std::runtime_error("fork");
  if (pid == 0) {
    // The programs' chatter stays out of the benchmark's table; their failures show in the exit status.
    if (freopen("/dev/null", "w", stdout) == nullptr)
      _exit(126);
    // The account may have no access to the directory the benchmark was started in.
    if (chdir(dir_.c_str()) != 0)
      _exit(126);
    std::vector<char *> argv;
    // The pointers borrow from `full`, which lives until execv replaces the process.
    for (const std::string &a : full) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  // A program killed by a signal counts as failed too, as it has no exit status.
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(args[0] + " failed");
}

postgres_client_t::postgres_client_t(const std::string &conninfo) : conn_(PQconnectdb(conninfo.c_str())) {
  if (PQstatus(conn_) != CONNECTION_OK) {
    // PQfinish frees the connection's message, so it is copied first. The connection must be
    // finished even when connecting failed.
    const std::string message = PQerrorMessage(conn_);
    PQfinish(conn_);
    throw std::runtime_error("PostgreSQL connection: " + message);
  }
}

postgres_client_t::~postgres_client_t() { PQfinish(conn_); }

void postgres_client_t::exec(const std::string &sql) {
  PGresult *res = PQexec(conn_, sql.c_str());
  const ExecStatusType status = res == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(res);
  PQclear(res);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    pg_fail(conn_, sql.substr(0, 80));
}

int64_t postgres_client_t::run(const std::string &name, const std::string &sql,
                               const std::vector<std::string> &params) {
  // Only the first call under a name uses its sql; a later call with other text would still run
  // the first statement.
  if (prepared_.count(name) == 0) {
    expect(conn_, PQprepare(conn_, name.c_str(), sql.c_str(), 0, nullptr), PGRES_COMMAND_OK, "prepare " + name);
    // Recorded only after success, so a failed prepare is tried again on the next call.
    prepared_.insert(name);
  }
  std::vector<const char *> values;
  for (const std::string &p : params) values.push_back(p.c_str());
  PGresult *res =
      PQexecPrepared(conn_, name.c_str(), static_cast<int>(values.size()), values.data(), nullptr, nullptr, 0);
  const ExecStatusType status = res == nullptr ? PGRES_FATAL_ERROR : PQresultStatus(res);
  // Both counts are read from the result, so this comes before PQclear.
  const int64_t rows = status == PGRES_TUPLES_OK ? PQntuples(res) : std::atoll(PQcmdTuples(res));
  PQclear(res);
  if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK)
    pg_fail(conn_, name);
  return rows;
}

void postgres_client_t::insert(const std::string &table, const std::vector<int64_t> &ids,
                               const std::vector<std::string> &docs) {
  std::string sql = "INSERT INTO " + table + " (id, doc) VALUES ";
  std::vector<std::string> params;
  for (size_t i = 0; i < ids.size(); ++i) {
    // Two parameters a row: i = 0 gives ($1::bigint, $2::jsonb) and i = 1 gives ($3::bigint,
    // $4::jsonb).
    sql += (i > 0 ? ", ($" : "($") + std::to_string(2 * i + 1) + "::bigint, $" + std::to_string(2 * i + 2) + "::jsonb)";
    params.push_back(std::to_string(ids[i]));
    params.push_back(docs[i]);
  }
  // The text depends on the number of rows, so the number is part of the name: 100 documents into
  // docs run as insert_docs_100.
  run("insert_" + table + "_" + std::to_string(ids.size()), sql, params);
}

}  // namespace server_bench
