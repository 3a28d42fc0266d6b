// The help of the run without a subcommand and of create, serve and proxy, as the user sees it on standard output.

#include "startup/help.hpp"

#include <gtest/gtest.h>

#include <string>

#include "support/child_process.hpp"

namespace {
namespace help_test {

// Expected output of help_create, compared character for character, so blanks and line ends inside
// the raw string count. The longest syntax, --initial-password {auto | password}, has 36
// characters, so descriptions start after 2 + 36 + 2 = 40 characters. By the rule in the layout
// tests they may be 79 - 36 = 43 wide: 'specify directory to store data and' has 35 characters,
// and ' metadata' would make 44, so that word moves down. 'be generated from the hostname and a
// random' fills the 43 exactly. The introduction is an ordinary literal joined to the raw string,
// and its newline puts the first heading directly below it.
const char create_help[] =
    "'quillmoor create' is used to prepare a directory to act as the storage location for a Quillmoor server.\n"
    R"help(File path options:
  -d [ --directory ] path               specify directory to store data and
                                        metadata
  --io-threads n                        how many simultaneous I/O operations can
                                        happen at the same time
  --cache-size mb                       total cache size (in megabytes) for the
                                        process. Can be 'auto'.

Server options:
  -n [ --server-name ] arg              the name for this server (as will appear in
                                        the metadata).  If not specified, one will
                                        be generated from the hostname and a random
                                        alphanumeric string.
  -t [ --server-tag ] arg               a tag for this server. Can be specified
                                        multiple times.

Authentication options:
  --initial-password {auto | password}  sets an initial password for the "admin"
                                        user on a new server.  If set to auto, a
                                        random password will be generated.
  --cluster-secret-file path            a file, readable only by its owner, holding
                                        the secret (at least 16 bytes) that every
                                        server and proxy of the cluster shares; a
                                        peer that cannot prove it holds the same
                                        secret is refused.  On create, a new random
                                        secret is written there when the file does
                                        not exist.

Set User/Group options:

Help options:
  -h [ --help ]                         print this help
  -v [ --version ]                      print the version number of quillmoor

Log options:
  --log-file file                       specify the file to log to, defaults to
                                        'log_file'
  --no-update-check                     disable checking for available updates.
                                        Also turns off anonymous usage data
                                        collection.

Configuration file options:
  --config-file                         take options from a configuration file

)help";

const char serve_help[] = R"help('quillmoor serve' is the actual process for a Quillmoor server.
File path options:
  -d [ --directory ] path                     specify directory to store data and
                                              metadata
  --io-threads n                              how many simultaneous I/O operations
                                              can happen at the same time
  --cache-size mb                             total cache size (in megabytes) for
                                              the process. Can be 'auto'.

Network options:
  --bind {all | addr}                         add the address of a local interface
                                              to listen on when accepting
                                              connections, loopback addresses are
                                              enabled by default. Can be overridden
                                              by the following three options.
  --bind-cluster {all | addr}                 override the behavior specified by
                                              --bind for cluster connections.
  --bind-driver {all | addr}                  override the behavior specified by
                                              --bind for client driver connections.
  --bind-http {all | addr}                    override the behavior specified by
                                              --bind for web console connections.
  --no-default-bind                           disable automatic listening on
                                              loopback addresses
  --cluster-port port                         port for receiving connections from
                                              other servers
  --driver-port port                          port for quillmoor protocol client
                                              drivers
  -o [ --port-offset ] offset                 all ports used locally will have this
                                              value added
  -j [ --join ] host[:port]                   host and port of a quillmoor server
                                              to connect to
  --quql-http-proxy [protocol://]host[:port]  HTTP proxy to use for performing
                                              `r.http(...)` queries, default port
                                              is 1080
  --quql-http-allow-local                     let `r.http(...)` queries reach
                                              loopback, link-local and unspecified
                                              addresses, and so the other services
                                              of this machine; this server's own
                                              ports stay out of reach
  --canonical-address addr                    address that other quillmoor
                                              instances will use to connect to us,
                                              can be specified multiple times
  --join-delay seconds                        hold the TCP connection open for
                                              these many seconds before joining
                                              with another server
  --cluster-reconnect-timeout seconds         maximum number of seconds to attempt
                                              reconnecting to a server before
                                              giving up, the default is 24 hours
  --max-client-connections n                  the most client connections that the
                                              driver port and the http port each
                                              keep open; a connection past it is
                                              closed at once. The default is half
                                              of the open file limit less 256

Authentication options:
  --initial-password {auto | password}        sets an initial password for the
                                              "admin" user on a new server.  If set
                                              to auto, a random password will be
                                              generated.
  --cluster-secret-file path                  a file, readable only by its owner,
                                              holding the secret (at least 16
                                              bytes) that every server and proxy of
                                              the cluster shares; a peer that
                                              cannot prove it holds the same secret
                                              is refused.  On create, a new random
                                              secret is written there when the file
                                              does not exist.

Web options:
  --web-static-directory directory            the directory containing web
                                              resources for the http interface
  --http-port port                            port for web administration console
  --no-http-admin                             disable web administration console

CPU options:
  -c [ --cores ] n                            the number of cores to use

Service options:
  --pid-file path                             a file in which to write the process
                                              id when the process is running
  --daemon                                    daemonize this quillmoor process

Set User/Group options:

Help options:
  -h [ --help ]                               print this help
  -v [ --version ]                            print the version number of quillmoor

Log options:
  --log-file file                             specify the file to log to, defaults
                                              to 'log_file'
  --no-update-check                           disable checking for available
                                              updates.  Also turns off anonymous
                                              usage data collection.

Configuration file options:
  --config-file                               take options from a configuration
                                              file

)help";

// Expected output of help_proxy: the groups of serve without File path options and CPU options.
// The 42-character proxy syntax is still the longest, so the columns are those of serve, and a
// shared description that is reworded has to be changed in both texts. If that option left this
// help, the longest syntax would be the 36 characters of --initial-password {auto | password}, and
// the descriptions would move from column 46 to 40 and wrap anew. 'Set User/Group options:' has no
// entries, yet its heading and the blank line after it are still printed, as the layout tests show
// for an empty group.
const char proxy_help[] = R"help('quillmoor proxy' serves as a proxy to an existing Quillmoor cluster.
Network options:
  --bind {all | addr}                         add the address of a local interface
                                              to listen on when accepting
                                              connections, loopback addresses are
                                              enabled by default. Can be overridden
                                              by the following three options.
  --bind-cluster {all | addr}                 override the behavior specified by
                                              --bind for cluster connections.
  --bind-driver {all | addr}                  override the behavior specified by
                                              --bind for client driver connections.
  --bind-http {all | addr}                    override the behavior specified by
                                              --bind for web console connections.
  --no-default-bind                           disable automatic listening on
                                              loopback addresses
  --cluster-port port                         port for receiving connections from
                                              other servers
  --driver-port port                          port for quillmoor protocol client
                                              drivers
  -o [ --port-offset ] offset                 all ports used locally will have this
                                              value added
  -j [ --join ] host[:port]                   host and port of a quillmoor server
                                              to connect to
  --quql-http-proxy [protocol://]host[:port]  HTTP proxy to use for performing
                                              `r.http(...)` queries, default port
                                              is 1080
  --quql-http-allow-local                     let `r.http(...)` queries reach
                                              loopback, link-local and unspecified
                                              addresses, and so the other services
                                              of this machine; this server's own
                                              ports stay out of reach
  --canonical-address addr                    address that other quillmoor
                                              instances will use to connect to us,
                                              can be specified multiple times
  --join-delay seconds                        hold the TCP connection open for
                                              these many seconds before joining
                                              with another server
  --cluster-reconnect-timeout seconds         maximum number of seconds to attempt
                                              reconnecting to a server before
                                              giving up, the default is 24 hours
  --max-client-connections n                  the most client connections that the
                                              driver port and the http port each
                                              keep open; a connection past it is
                                              closed at once. The default is half
                                              of the open file limit less 256

Authentication options:
  --initial-password {auto | password}        sets an initial password for the
                                              "admin" user on a new server.  If set
                                              to auto, a random password will be
                                              generated.
  --cluster-secret-file path                  a file, readable only by its owner,
                                              holding the secret (at least 16
                                              bytes) that every server and proxy of
                                              the cluster shares; a peer that
                                              cannot prove it holds the same secret
                                              is refused.  On create, a new random
                                              secret is written there when the file
                                              does not exist.

Web options:
  --web-static-directory directory            the directory containing web
                                              resources for the http interface
  --http-port port                            port for web administration console
  --no-http-admin                             disable web administration console

Service options:
  --pid-file path                             a file in which to write the process
                                              id when the process is running
  --daemon                                    daemonize this quillmoor process

Set User/Group options:

Help options:
  -h [ --help ]                               print this help
  -v [ --version ]                            print the version number of quillmoor

Log options:
  --log-file file                             specify the file to log to, defaults
                                              to 'log_file'
  --no-update-check                           disable checking for available
                                              updates.  Also turns off anonymous
                                              usage data collection.

Configuration file options:
  --config-file                               take options from a configuration
                                              file

)help";

// Expected output of help_porcelain: the groups of serve plus Server options, followed by the list
// of subcommands. The added group has no syntax longer than 42 characters, so the columns stay as
// in serve, while the server name text wraps at 37 here and at 43 in create. Two blank lines come
// before 'There are a number of subcommands': the first closes the last option group and the
// second belongs to the closing text. That closing text is indented by its own rule, outside the
// two columns. Of the eight subcommands listed, the last five are those that start a backup tool.
// The output ends with one newline and no blank line.
const char porcelain_help[] = R"help(Running 'quillmoor' will create a new data directory or use an existing one,
  and serve as a Quillmoor server.
File path options:
  -d [ --directory ] path                     specify directory to store data and
                                              metadata
  --io-threads n                              how many simultaneous I/O operations
                                              can happen at the same time
  --cache-size mb                             total cache size (in megabytes) for
                                              the process. Can be 'auto'.

Server options:
  -n [ --server-name ] arg                    the name for this server (as will
                                              appear in the metadata).  If not
                                              specified, one will be generated from
                                              the hostname and a random
                                              alphanumeric string.
  -t [ --server-tag ] arg                     a tag for this server. Can be
                                              specified multiple times.

Network options:
  --bind {all | addr}                         add the address of a local interface
                                              to listen on when accepting
                                              connections, loopback addresses are
                                              enabled by default. Can be overridden
                                              by the following three options.
  --bind-cluster {all | addr}                 override the behavior specified by
                                              --bind for cluster connections.
  --bind-driver {all | addr}                  override the behavior specified by
                                              --bind for client driver connections.
  --bind-http {all | addr}                    override the behavior specified by
                                              --bind for web console connections.
  --no-default-bind                           disable automatic listening on
                                              loopback addresses
  --cluster-port port                         port for receiving connections from
                                              other servers
  --driver-port port                          port for quillmoor protocol client
                                              drivers
  -o [ --port-offset ] offset                 all ports used locally will have this
                                              value added
  -j [ --join ] host[:port]                   host and port of a quillmoor server
                                              to connect to
  --quql-http-proxy [protocol://]host[:port]  HTTP proxy to use for performing
                                              `r.http(...)` queries, default port
                                              is 1080
  --quql-http-allow-local                     let `r.http(...)` queries reach
                                              loopback, link-local and unspecified
                                              addresses, and so the other services
                                              of this machine; this server's own
                                              ports stay out of reach
  --canonical-address addr                    address that other quillmoor
                                              instances will use to connect to us,
                                              can be specified multiple times
  --join-delay seconds                        hold the TCP connection open for
                                              these many seconds before joining
                                              with another server
  --cluster-reconnect-timeout seconds         maximum number of seconds to attempt
                                              reconnecting to a server before
                                              giving up, the default is 24 hours
  --max-client-connections n                  the most client connections that the
                                              driver port and the http port each
                                              keep open; a connection past it is
                                              closed at once. The default is half
                                              of the open file limit less 256

Authentication options:
  --initial-password {auto | password}        sets an initial password for the
                                              "admin" user on a new server.  If set
                                              to auto, a random password will be
                                              generated.
  --cluster-secret-file path                  a file, readable only by its owner,
                                              holding the secret (at least 16
                                              bytes) that every server and proxy of
                                              the cluster shares; a peer that
                                              cannot prove it holds the same secret
                                              is refused.  On create, a new random
                                              secret is written there when the file
                                              does not exist.

Web options:
  --web-static-directory directory            the directory containing web
                                              resources for the http interface
  --http-port port                            port for web administration console
  --no-http-admin                             disable web administration console

CPU options:
  -c [ --cores ] n                            the number of cores to use

Service options:
  --pid-file path                             a file in which to write the process
                                              id when the process is running
  --daemon                                    daemonize this quillmoor process

Set User/Group options:

Help options:
  -h [ --help ]                               print this help
  -v [ --version ]                            print the version number of quillmoor

Log options:
  --log-file file                             specify the file to log to, defaults
                                              to 'log_file'
  --no-update-check                           disable checking for available
                                              updates.  Also turns off anonymous
                                              usage data collection.

Configuration file options:
  --config-file                               take options from a configuration
                                              file


There are a number of subcommands for more specific tasks:
    'quillmoor create': prepare files on disk for a new server instance
    'quillmoor serve': use an existing data directory to host data and serve queries
    'quillmoor proxy': serve queries from an existing cluster but don't host data
    'quillmoor export': export data from an existing cluster into a file or directory
    'quillmoor import': import data from from a file or directory into an existing cluster
    'quillmoor dump': export and compress data from an existing cluster
    'quillmoor restore': import compressed data into an existing cluster
    'quillmoor index-rebuild': rebuild outdated secondary indexes

For more information, run 'quillmoor help [subcommand]'.
)help";

// Runs the four printers one after another, each in its own child process, and compares the
// complete output with the constants above. Because whole texts are compared, a changed
// description, a new option, another group order or a different wrap width fails here, and the
// constant has to be updated along with the option. An option shown by several commands appears in
// several constants: a change to the Log options touches all four, a change to the Network options
// touches serve, proxy and the default run, and a change to the Server options touches create and
// the default run.
TEST(HelpTexts, EachPrinterWritesItsWholeTextToStandardOutput) {
  // One row ties a printer to its text. The rows hold plain pointers, which is enough because the
  // functions and the constant arrays at namespace scope outlive the test.
  struct case_t {
    // Used only to label a failure, never compared with the output. The run without a subcommand
    // has no word of its own, so its row is called 'default run'.
    const char *name;
    // The printers take nothing and return nothing, so their output can be checked only by
    // capturing what the process writes. The help functions of the backup tools differ in this:
    // they return an int, which is the status when the tool cannot be started.
    void (*print)();
    // Points at the complete text, introduction and final newline included. None of the constants
    // contains a null character, so the pointer alone is enough to mark the whole text.
    const char *expected;
  };
  // The function and the text in a row have to belong together, and the compiler cannot check
  // that: all the printers share one type, and so do all the texts. A row with help_serve beside
  // proxy_help would compile and fail only when run, at the first line. A new printer needs a row
  // here, or its text goes unchecked.
  const case_t cases[] = {
      {"create", help_create, create_help},
      {"serve", help_serve, serve_help},
      {"proxy", help_proxy, proxy_help},
      {"default run", help_porcelain, porcelain_help},
  };
  // The rows do not depend on each other, since a printer runs in a fresh child and leaves no
  // output or state behind for the next one. Their order affects only the order in which failures
  // are reported.
  for (const case_t &c : cases) {
    // Adds the row's name to any failure in this pass of the loop. The four texts share long
    // passages, so a reported difference in, say, the Log options would not show by itself which
    // command it came from. The label ends with the pass, so it does not carry over to the next
    // row.
    SCOPED_TRACE(c.name);
    // The printer writes to the real standard output of its process. Running it in a child lets
    // the test collect that text apart from the test program's own output, and gives it an exit
    // status and a separate error stream to check as well.
    test_support::child_result_t result = test_support::run_in_child(c.print);
    // An exit code means something only for a process that ended by itself, so this comes before
    // the checks below. As an ASSERT it also leaves the whole test: if the printer for create is
    // killed by a signal, the rows for serve, proxy and the default run are not tried. The EXPECT
    // lines below let the loop go on.
    ASSERT_TRUE(result.exited);
    EXPECT_EQ(0, result.exit_code);
    // An exact match from the first character to the last newline. Text printed before the
    // introduction, a missing blank line after the last group or a blank too many in the padding
    // all fail, which a search for single options would let through. On a mismatch gtest shows the
    // differing lines of such multi-line texts.
    EXPECT_EQ(c.expected, result.out);
    // The help belongs on standard output alone, so that it can be piped or redirected whole. A
    // warning written to standard error while printing also fails the test, even when the help
    // text itself is right.
    EXPECT_EQ("", result.err);
  }
}

}  // namespace help_test
}  // namespace
