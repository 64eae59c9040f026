// bench-controller: drives ssh-shell-worker the way a controller program
// does (request lines on its stdin, answer lines from its stdout, Base64
// decoded here) and measures it beside plain OpenSSH and plain pipes, then
// prints one Markdown table. scripts/bench starts the server and the user
// and passes them in; the password comes in BENCH_PASSWORD.
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base64.h"
#include "proc.h"

namespace bench {
namespace {

struct Options {
  std::string worker, user, password, known_hosts, file;
  std::string ssh = "/usr/bin/ssh", sshpass = "/usr/bin/sshpass";
  int port = 0;
  int reps = 5;          // drains per variant
  int rt_count = 20000;  // round trips per run
  int rt_runs = 5;
  int startup_reps = 50;
  int connect_reps = 15;
  int idle_workers = 200;
  int idle_ssh = 20;  // idle ssh clients measured for the reference
  int idle_seconds = 10;
  int pattern_seconds = 5;     // reading time of each pattern of the memory table
  int silent_seconds = 60;     // the controller that does not read at all for a minute
  int crowd_idle = 200;        // idle open shells measured for their PSS, and as many ssh -tt
  int wave = 300;              // workers (and ssh clients) connecting at once
  int streams = 100;           // shells streaming at once
  int stream_mib = 16;         // what each of them prints
  std::set<std::string> only;  // empty: every figure
  bool wants(const std::string& figure) const { return only.empty() || only.count(figure) > 0; }
};

const char* g_phase = "start";

void on_alarm(int) {
  const char prefix[] = "bench-controller: gave up waiting in phase: ";
  [[maybe_unused]] auto a = ::write(2, prefix, sizeof prefix - 1);
  [[maybe_unused]] auto b = ::write(2, g_phase, std::strlen(g_phase));
  [[maybe_unused]] auto c = ::write(2, "\n", 1);
  _exit(1);
}

// Bounds a phase in time: a hang ends the run instead of the session.
void phase(const char* name, unsigned seconds) {
  g_phase = name;
  std::fprintf(stderr, "bench: %s\n", name);
  alarm(seconds);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

std::string json_text(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out + "\"";
}

bool is_ok(std::string_view line) {
  const std::string_view head = line.substr(0, 24);
  return head.find("\"ok\": true") != std::string_view::npos || head.find("\"ok\":true") != std::string_view::npos;
}

// The Base64 text of a {"ok": true, "data": "..."} answer.
std::string_view data_of(std::string_view line) {
  const std::size_t key = line.find("\"data\"");
  if (key == std::string_view::npos) fail("no data in answer: " + std::string(line.substr(0, 200)));
  const std::size_t open = line.find('"', key + 6);
  const std::size_t close = line.rfind('"');
  if (open == std::string_view::npos || close <= open) fail("malformed answer: " + std::string(line.substr(0, 200)));
  return line.substr(open + 1, close - open - 1);
}

// Finds a marker in a stream that arrives in pieces, also across piece boundaries.
class MarkerScan {
 public:
  explicit MarkerScan(std::string marker) : marker_(std::move(marker)) {}
  // Offset just past the marker's end within this piece, or npos.
  std::size_t feed(const unsigned char* p, std::size_t n) {
    const std::size_t m = marker_.size();
    if (!carry_.empty()) {
      std::string window = carry_;
      window.append(reinterpret_cast<const char*>(p), std::min(n, m - 1));
      const std::size_t at = window.find(marker_);
      if (at != std::string::npos) return at + m - carry_.size();
    }
    if (const void* at = memmem(p, n, marker_.data(), m))
      return static_cast<std::size_t>(static_cast<const unsigned char*>(at) - p) + m;
    if (n >= m - 1) {
      carry_.assign(reinterpret_cast<const char*>(p + n - (m - 1)), m - 1);
    } else {
      carry_.append(reinterpret_cast<const char*>(p), n);
      if (carry_.size() > m - 1) carry_.erase(0, carry_.size() - (m - 1));
    }
    return std::string::npos;
  }

 private:
  std::string marker_, carry_;
};

// The marker that ends a drain; typed as two words, so the terminal's echo
// of the command line never matches it.
constexpr const char* kEndMarker = "__END__MARK__";
constexpr const char* kPrintEndMarker = "printf '%s%s\\n' __END__ MARK__";

class Worker {
 public:
  explicit Worker(const Options& o) : o_(o), child_({o.worker}, true, true), lines_(child_.output()) {}

  pid_t pid() const { return child_.pid(); }
  int input() const { return child_.input(); }
  int output() const { return child_.output(); }
  LineReader& lines() { return lines_; }

  void send_line(const std::string& json) { write_all(child_.input(), json + "\n"); }
  std::string_view read_ok(const std::string& what) {
    const std::string_view answer = lines_.next();
    if (!is_ok(answer)) fail("worker answered " + std::string(answer.substr(0, 300)) + " to " + what);
    return answer;
  }
  std::string_view ok(const std::string& json) {
    send_line(json);
    return read_ok(json.substr(0, 40));
  }

  std::string connect_request(double timeout = 0) const {
    std::string r = "{\"action\":\"connect\",\"known_hosts\":" + json_text(o_.known_hosts) +
                    ",\"hostname\":\"127.0.0.1\",\"port\":" + std::to_string(o_.port) +
                    ",\"username\":" + json_text(o_.user) + ",\"password\":" + json_text(o_.password);
    if (timeout > 0) r += ",\"timeout\":" + std::to_string(timeout);
    return r + "}";
  }
  void type(const std::string& command) { ok("{\"action\":\"send\",\"data\":" + json_text(command + "\r") + "}"); }

  // Sends `recv_line` (a whole "recv" request, line feed included) and
  // returns the bytes of its answer, decoded into storage kept between
  // calls; valid until the next call. Empty when the shell's data ended.
  std::basic_string_view<unsigned char> recv(std::string_view recv_line) {
    write_all(child_.input(), recv_line);
    const std::string_view answer = lines_.next();
    if (!is_ok(answer)) fail("worker answered " + std::string(answer.substr(0, 300)) + " to recv");
    const std::string_view b64 = data_of(answer);
    if (b64.size() / 4 * 3 > bytes_.size()) bytes_.resize(b64.size() / 4 * 3);
    const long n = base64_decode(b64, bytes_.data());
    if (n < 0) fail("bad Base64 from the worker");
    return {bytes_.data(), static_cast<std::size_t>(n)};
  }

  // Reads until `needle` has come out of the shell.
  void recv_until(const std::string& needle) {
    MarkerScan scan(needle);
    for (;;) {
      const auto bytes = recv(kRecv);
      if (bytes.empty()) fail("the shell ended while waiting for " + needle);
      if (scan.feed(bytes.data(), bytes.size()) != std::string::npos) return;
    }
  }

  // Connected, with a shell whose start-up output has been read.
  void open_shell() {
    ok(connect_request());
    ok("{\"action\":\"invoke_shell\"}");
    type("printf '%s%s\\n' __RE ADY__");
    recv_until("__READY__");
  }

  void close() {
    send_line("{\"action\":\"close\"}");
    close_after_sent();
  }
  // Reads the answer to a "close" already sent and waits for the exit.
  void close_after_sent() {
    read_ok("close");
    const int rc = child_.wait();
    if (rc != 0) fail("the worker exited with " + std::to_string(rc) + " after close");
  }

 private:
  static constexpr std::string_view kRecv = "{\"action\":\"recv\"}\n";

  const Options& o_;
  ChildProcess child_;
  LineReader lines_;
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(1 << 20);
};

std::vector<std::string> ssh_argv(const Options& o, std::vector<std::string> extra, const std::string& command) {
  std::vector<std::string> argv = {o.sshpass,
                                   "-e",
                                   o.ssh,
                                   "-F",
                                   "/dev/null",
                                   "-o",
                                   "LogLevel=ERROR",
                                   "-o",
                                   "PubkeyAuthentication=no",
                                   "-o",
                                   "PreferredAuthentications=password",
                                   "-p",
                                   std::to_string(o.port)};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(o.user + "@127.0.0.1");
  if (!command.empty()) argv.push_back(command);
  return argv;
}

const std::vector<std::string> kSshNoCheck = {"-tt", "-o", "StrictHostKeyChecking=no", "-o",
                                              "UserKnownHostsFile=/dev/null"};

pid_t await_child_of(pid_t parent) {
  for (int i = 0; i < 5000; ++i) {
    const pid_t pid = child_of(parent);
    if (pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  fail("sshpass started no ssh");
}

// An ssh client run through sshpass. The ssh process is sshpass's child, in
// a session of its own: it is killed here when the client goes, and sshpass
// by its ChildProcess.
struct SshClient {
  SshClient(const Options& o, const std::vector<std::string>& argv)
      : sshpass(argv, true, true, {"SSHPASS=" + o.password}), ssh(await_child_of(sshpass.pid())) {}
  ~SshClient() {
    if (ssh > 0) kill(ssh, SIGKILL);
  }
  SshClient(SshClient&& other) noexcept : sshpass(std::move(other.sshpass)), ssh(std::exchange(other.ssh, -1)) {}
  SshClient& operator=(SshClient&&) = delete;

  // Waits for sshpass to end, which ends with ssh.
  int wait() {
    const int rc = sshpass.wait();
    ssh = -1;
    return rc;
  }

  ChildProcess sshpass;
  pid_t ssh;
};

// ---- the table's rows --------------------------------------------------------

struct Spread {
  double median = 0, lo = 0, hi = 0;
};

Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Spread s;
  if (v.empty()) return s;
  const std::size_t n = v.size();
  s.median = n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  s.lo = v.front();
  s.hi = v.back();
  return s;
}

std::string fmt(double x, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
  return buf;
}

std::string fmt(const Spread& s, int decimals) {
  return fmt(s.median, decimals) + " (" + fmt(s.lo, decimals) + "–" + fmt(s.hi, decimals) + ")";
}

struct Row {
  std::string figure, worker, reference, ratio, target, met;
};

// ratio = worker / reference; `higher_is_better` flips the comparison with `limit`.
Row compare(std::string figure, const Spread& w, std::string ref_name, const Spread& r, int decimals, double limit,
            bool higher_is_better) {
  const double ratio = r.median > 0 ? w.median / r.median : 0;
  const bool met = higher_is_better ? ratio >= limit : ratio <= limit;
  return {std::move(figure),
          fmt(w, decimals),
          ref_name + ": " + fmt(r, decimals),
          fmt(ratio, 2) + "×",
          std::string(higher_is_better ? "≥ " : "≤ ") + fmt(limit, 1) + "×",
          met ? "yes" : "**no**"};
}

void print_table(const std::vector<Row>& rows) {
  std::printf("| Figure | ssh-shell-worker | Reference | Ratio | Target | Met |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const Row& r : rows)
    std::printf("| %s | %s | %s | %s | %s | %s |\n", r.figure.c_str(), r.worker.c_str(), r.reference.c_str(),
                r.ratio.c_str(), r.target.c_str(), r.met.c_str());
}

// ---- 1. throughput and memory ----------------------------------------------

struct Drain {
  double seconds = 0;       // first byte to last
  std::uint64_t bytes = 0;  // terminal bytes, up to the end of the marker
  double cpu = 0;           // CPU seconds of the client process over the same span
  long hwm_kib = 0;         // its peak resident set afterwards
  double mb_per_s() const { return bytes / seconds / 1e6; }
  double cpu_per_100mib() const { return cpu / (bytes / (100.0 * 1048576)); }
};

Drain drain_worker(const Options& o, long size) {
  Worker w(o);
  w.open_shell();
  const std::string recv = size > 0 ? "{\"action\":\"recv\",\"size\":" + std::to_string(size) + "}\n"
                                    : std::string("{\"action\":\"recv\"}\n");
  MarkerScan scan(kEndMarker);
  Drain d;
  Clock::time_point t0;
  double cpu0 = 0;
  bool started = false;
  w.type("cat " + o.file + "; " + kPrintEndMarker);
  for (;;) {
    const auto bytes = w.recv(recv);
    if (bytes.empty()) fail("the shell ended before the end marker");
    if (!started) {
      t0 = Clock::now();
      cpu0 = cpu_seconds(w.pid());
      started = true;
    }
    const std::size_t end = scan.feed(bytes.data(), bytes.size());
    if (end != std::string::npos) {
      d.seconds = seconds_since(t0);
      d.cpu = cpu_seconds(w.pid()) - cpu0;
      d.bytes += end;
      break;
    }
    d.bytes += bytes.size();
  }
  d.hwm_kib = hwm_kib(w.pid());
  w.close();
  return d;
}

Drain drain_ssh(const Options& o) {
  // The remote command stays a second after the marker, so the client is
  // still there to be measured when the marker arrives.
  const std::string command = "cat " + o.file + "; " + kPrintEndMarker + "; sleep 1";
  SshClient client(o, ssh_argv(o, kSshNoCheck, command));
  std::vector<unsigned char> buf(1 << 20);
  MarkerScan scan(kEndMarker);
  Drain d;
  Clock::time_point t0;
  double cpu0 = 0;
  bool started = false, found = false;
  for (;;) {
    const ssize_t n = ::read(client.sshpass.output(), buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    if (found) continue;
    if (!started) {
      t0 = Clock::now();
      cpu0 = cpu_seconds(client.ssh);
      started = true;
    }
    const std::size_t end = scan.feed(buf.data(), static_cast<std::size_t>(n));
    if (end != std::string::npos) {
      d.seconds = seconds_since(t0);
      d.cpu = cpu_seconds(client.ssh) - cpu0;
      d.hwm_kib = hwm_kib(client.ssh);
      d.bytes += end;
      found = true;
      continue;
    }
    d.bytes += static_cast<std::uint64_t>(n);
  }
  const int rc = client.wait();
  if (!found) fail("ssh -tt ended (status " + std::to_string(rc) + ") before the end marker");
  return d;
}

// Every drain of the run: ssh -tt, the worker at the default size and at 1 MiB.
struct Drains {
  std::vector<Drain> ssh, worker_default, worker_big;
};

Drains drains(const Options& o) {
  phase("throughput: drains (worker at the default size and at 1 MiB, ssh -tt)", 600);
  Drains d;
  for (int i = 0; i < o.reps; ++i) {
    d.ssh.push_back(drain_ssh(o));
    d.worker_default.push_back(drain_worker(o, 0));
    d.worker_big.push_back(drain_worker(o, 1048576));
    std::fprintf(stderr, "bench:   rep %d: ssh %.1f MB/s, worker %.1f MB/s, worker@1MiB %.1f MB/s\n", i + 1,
                 d.ssh.back().mb_per_s(), d.worker_default.back().mb_per_s(), d.worker_big.back().mb_per_s());
  }
  return d;
}

Spread spread_of(const std::vector<Drain>& drains, double (*figure)(const Drain&)) {
  std::vector<double> values;
  for (const auto& d : drains) values.push_back(figure(d));
  return spread(values);
}

std::vector<Row> throughput(const Drains& d) {
  auto mbs = [](const Drain& x) { return x.mb_per_s(); };
  auto cpu = [](const Drain& x) { return x.cpu_per_100mib(); };
  const Spread ssh_mbs = spread_of(d.ssh, mbs), ssh_cpu = spread_of(d.ssh, cpu);
  return {
      compare("Throughput through the pty, `recv` at default size (MB/s)", spread_of(d.worker_default, mbs),
              "`ssh -tt`", ssh_mbs, 1, 1.2, true),
      compare("CPU per 100 MiB, default size (s)", spread_of(d.worker_default, cpu), "`ssh -tt`", ssh_cpu, 3, 1.0,
              false),
      compare("Throughput ceiling, `recv` size 1048576 (MB/s)", spread_of(d.worker_big, mbs), "`ssh -tt`", ssh_mbs, 1,
              1.0, true),
      compare("CPU per 100 MiB, size 1048576 (s)", spread_of(d.worker_big, cpu), "`ssh -tt`", ssh_cpu, 3, 1.0, false),
  };
}

std::vector<Row> memory(const Drains& d) {
  auto hwm = [](const Drain& x) { return x.hwm_kib / 1024.0; };
  return {compare("Peak RSS (VmHWM) after the drain (MiB)", spread_of(d.worker_default, hwm), "`ssh` client",
                  spread_of(d.ssh, hwm), 1, 1.0, false)};
}

// ---- 2. request overhead ---------------------------------------------------

std::vector<double> round_trips(int to, LineReader& from, const std::string& line, int count,
                                const std::function<void(std::string_view)>& check) {
  std::vector<double> us;
  us.reserve(count);
  for (int i = 0; i < count; ++i) {
    const auto t = Clock::now();
    write_all(to, line);
    const std::string_view answer = from.next();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t).count());
    if (i == 0) check(answer);
  }
  return us;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * v.size()));
  return v[std::min(v.size() - 1, rank == 0 ? 0 : rank - 1)];
}

std::vector<Row> overhead(const Options& o) {
  phase("request overhead: recv_ready round trips", 300);
  // Controller, worker and cat share one CPU here: otherwise each wake-up
  // may have to rouse the other (idle) virtual CPU, which costs tens of
  // microseconds on a VM and measures the hypervisor rather than the worker.
  cpu_set_t all, one;
  sched_getaffinity(0, sizeof all, &all);
  CPU_ZERO(&one);
  CPU_SET(std::max(0, sched_getcpu()), &one);
  sched_setaffinity(0, sizeof one, &one);
  const std::string line = "{\"action\":\"recv_ready\"}\n";
  Worker w(o);
  w.open_shell();
  ChildProcess cat({"/bin/cat"}, true, true);
  LineReader cat_lines(cat.output());
  auto worker_check = [](std::string_view a) {
    if (!is_ok(a) || a.find("\"ready\"") == std::string_view::npos) fail("recv_ready answered " + std::string(a));
  };
  auto cat_check = [&](std::string_view a) {
    if (a != line.substr(0, line.size() - 1)) fail("cat answered " + std::string(a));
  };
  round_trips(w.input(), w.lines(), line, 1000, worker_check);  // warm-up
  round_trips(cat.input(), cat_lines, line, 1000, cat_check);
  std::vector<double> w50, w99, c50, c99;
  for (int run = 0; run < o.rt_runs; ++run) {
    const auto wv = round_trips(w.input(), w.lines(), line, o.rt_count, worker_check);
    const auto cv = round_trips(cat.input(), cat_lines, line, o.rt_count, cat_check);
    w50.push_back(percentile(wv, 0.5));
    w99.push_back(percentile(wv, 0.99));
    c50.push_back(percentile(cv, 0.5));
    c99.push_back(percentile(cv, 0.99));
  }
  cat.wait();
  w.close();
  sched_setaffinity(0, sizeof all, &all);
  const std::string n = std::to_string(o.rt_count);
  return {
      compare("`recv_ready` round trip, median of " + n + " (µs)", spread(w50), "`cat` pipe", spread(c50), 1, 1.2,
              false),
      compare("`recv_ready` round trip, p99 of " + n + " (µs)", spread(w99), "`cat` pipe", spread(c99), 1, 4.0, false),
  };
}

// ---- 3. start-up -----------------------------------------------------------

double startup_once(const std::string& program, const std::string& line, bool want_ok) {
  const auto t = Clock::now();
  ChildProcess c({program}, true, true);
  write_all(c.input(), line);
  LineReader r(c.output());
  const std::string_view answer = r.next();
  const double ms = seconds_since(t) * 1e3;
  if (want_ok ? !is_ok(answer) : answer != line.substr(0, line.size() - 1))
    fail(program + " answered " + std::string(answer));
  c.wait();
  return ms;
}

std::vector<Row> startup(const Options& o) {
  phase("start-up: exec to the first answer", 120);
  std::vector<double> w, c;
  for (int i = 0; i < o.startup_reps; ++i) {
    w.push_back(startup_once(o.worker, "{\"action\":\"close\"}\n", true));
    c.push_back(startup_once("/bin/cat", "{\"action\":\"close\"}\n", false));
  }
  return {compare("Start-up: exec to the answer of `close` (ms)", spread(w), "`cat` echoing a line", spread(c), 2, 1.5,
                  false)};
}

// ---- 4. connect ------------------------------------------------------------

double connect_worker_once(const Options& o) {
  const auto t = Clock::now();
  Worker w(o);
  w.ok(w.connect_request());
  w.close();
  return seconds_since(t) * 1e3;
}

double connect_ssh_once(const Options& o) {
  const auto t = Clock::now();
  ChildProcess c(ssh_argv(o,
                          {"-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + o.known_hosts, "-o",
                           "GlobalKnownHostsFile=/dev/null"},
                          "true"),
                 false, false, {"SSHPASS=" + o.password});
  const int rc = c.wait();
  const double ms = seconds_since(t) * 1e3;
  if (rc != 0) fail("sshpass ssh ... true exited with " + std::to_string(rc));
  return ms;
}

std::vector<Row> connect(const Options& o) {
  phase("connect: password login to a known host, then close", 300);
  std::vector<double> w, s;
  connect_worker_once(o);  // warm caches on both sides
  connect_ssh_once(o);
  for (int i = 0; i < o.connect_reps; ++i) {
    w.push_back(connect_worker_once(o));
    s.push_back(connect_ssh_once(o));
  }
  return {compare("Connect: exec, `connect` (password, known host), `close` (ms)", spread(w), "`sshpass ssh … true`",
                  spread(s), 1, 0.5, false)};
}

// ---- 5. idle shells --------------------------------------------------------

struct Idle {
  double worker_rss_mib = 0, worker_cpu_ms = 0;
  double ssh_rss_mib = 0, ssh_cpu_ms = 0;  // per ssh client, averaged
};

// `count` workers, each with an open shell whose prompt has been read, as a
// controller would, so that each is idle with nothing pending.
std::vector<std::unique_ptr<Worker>> open_workers(const Options& o, int count) {
  std::vector<std::unique_ptr<Worker>> workers;
  constexpr int kWave = 8;  // handshakes in flight at once
  for (int first = 0; first < count; first += kWave) {
    const int last = std::min(count, first + kWave);
    for (int i = first; i < last; ++i) {
      workers.push_back(std::make_unique<Worker>(o));
      workers.back()->send_line(workers.back()->connect_request(120));
    }
    for (int i = first; i < last; ++i) workers[i]->read_ok("connect");
    for (int i = first; i < last; ++i) workers[i]->send_line("{\"action\":\"invoke_shell\"}");
    for (int i = first; i < last; ++i) workers[i]->read_ok("invoke_shell");
    for (int i = first; i < last; ++i) workers[i]->send_line("{\"action\":\"recv\"}");
    for (int i = first; i < last; ++i) workers[i]->read_ok("recv");
  }
  return workers;
}

Idle idle_shells(const Options& o) {
  Idle result;
  std::vector<std::unique_ptr<Worker>> workers = open_workers(o, o.idle_workers);

  std::vector<SshClient> clients;
  clients.reserve(o.idle_ssh);
  for (int i = 0; i < o.idle_ssh; ++i) clients.emplace_back(o, ssh_argv(o, kSshNoCheck, ""));
  for (auto& client : clients) {  // the first output is the prompt
    char buf[4096];
    if (::read(client.sshpass.output(), buf, sizeof buf) <= 0) fail("an idle ssh client ended");
  }

  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the prompts settle
  auto cpu_sum = [](auto& list, auto pid_of) {
    double s = 0;
    for (auto& x : list) s += cpu_seconds(pid_of(x));
    return s;
  };
  auto worker_pid = [](const std::unique_ptr<Worker>& w) { return w->pid(); };
  auto ssh_pid = [](const SshClient& c) { return c.ssh; };
  const double w0 = cpu_sum(workers, worker_pid), s0 = cpu_sum(clients, ssh_pid);
  std::this_thread::sleep_for(std::chrono::seconds(o.idle_seconds));
  const double w1 = cpu_sum(workers, worker_pid), s1 = cpu_sum(clients, ssh_pid);
  long worker_kib = 0, ssh_kib = 0;
  for (auto& w : workers) worker_kib += rss_kib(w->pid());
  for (auto& c : clients) ssh_kib += rss_kib(c.ssh);

  result.worker_cpu_ms = (w1 - w0) * 1e3;
  result.worker_rss_mib = worker_kib / 1024.0;
  result.ssh_cpu_ms = (s1 - s0) * 1e3 / o.idle_ssh;
  result.ssh_rss_mib = ssh_kib / 1024.0 / o.idle_ssh;

  for (auto& w : workers) w->send_line("{\"action\":\"close\"}");
  for (auto& w : workers) w->close_after_sent();
  for (auto& client : clients) {
    kill(client.ssh, SIGTERM);
    client.wait();
  }
  return result;
}

std::vector<Row> idle(const Options& o) {
  phase("idle: open shells held idle", 600);
  const Idle idle = idle_shells(o);
  const double n = o.idle_workers;
  const std::string count = std::to_string(o.idle_workers);
  const std::string ssh_ref = count + " × idle `ssh` client (mean of " + std::to_string(o.idle_ssh) + ")";
  const std::string secs = std::to_string(o.idle_seconds);
  return {
      {count + " idle open shells: total RSS (MiB)", fmt(idle.worker_rss_mib, 1),
       ssh_ref + ": " + fmt(idle.ssh_rss_mib * n, 1), fmt(idle.worker_rss_mib / (idle.ssh_rss_mib * n), 2) + "×", "—",
       "—"},
      {count + " idle open shells: total CPU over " + secs + " s (ms)", fmt(idle.worker_cpu_ms, 0),
       ssh_ref + ": " + fmt(idle.ssh_cpu_ms * n, 0), "—", "~0 (≤ " + std::to_string(o.idle_workers / 10) + " ms)",
       idle.worker_cpu_ms <= o.idle_workers / 10.0 ? "yes" : "**no**"},
  };
}

// ---- 6. peak memory under reading patterns ---------------------------------

// The bound docs/performance.md states for the worker's peak resident memory.
constexpr double kMemoryBoundMiB = 16;

// The shell prints "xxx..." without end (one line that never ends), or one
// line of 50 MB and the end marker; it stays a while after the marker, so
// that `ssh -tt` is still there to be measured.
constexpr const char* kEndlessOutput = "cat /dev/zero | tr '\\0' x";
const std::string kLongLine =
    std::string("head -c 50000000 /dev/zero | tr '\\0' x; echo; ") + kPrintEndMarker + "; sleep 2";

struct ReadPattern {
  std::string name;
  long size;       // bytes asked for in each read
  int pause_ms;    // between two reads
  bool silent;     // the controller reads nothing for silent_seconds first
  bool long_line;  // the 50 MB line, read to its end; else endless output for pattern_seconds
};

// Reads as the pattern says, through `read_some`, which returns the bytes
// got (valid until the next call) and fails when the output ends.
template <typename ReadSome>
void follow(const Options& o, const ReadPattern& p, ReadSome read_some) {
  if (p.silent) std::this_thread::sleep_for(std::chrono::seconds(o.silent_seconds));
  MarkerScan scan(kEndMarker);
  const auto end = Clock::now() + std::chrono::seconds(p.silent ? 2 : o.pattern_seconds);
  for (;;) {
    const auto bytes = read_some(p.size);
    if (p.long_line) {
      if (scan.feed(bytes.data(), bytes.size()) != std::string::npos) return;
    } else if (Clock::now() >= end) {
      return;
    }
    if (p.pause_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(p.pause_ms));
  }
}

// Peak resident memory of the worker, in KiB, over one pattern.
long pattern_worker(const Options& o, const ReadPattern& p) {
  Worker w(o);
  w.open_shell();
  w.ok("{\"action\":\"settimeout\",\"seconds\":30}");
  w.type(p.long_line ? kLongLine : kEndlessOutput);
  const std::string recv = "{\"action\":\"recv\",\"size\":" + std::to_string(p.size) + "}\n";
  follow(o, p, [&](long) {
    const auto bytes = w.recv(recv);
    if (bytes.empty()) fail("the shell ended");
    return bytes;
  });
  const long peak = hwm_kib(w.pid());
  w.ok(R"({"action":"send","data":"\u0003"})");  // ^C: the shell stops printing
  w.close();
  return peak;
}

// Peak resident memory of `ssh -tt` running the same command, its output
// read from a pipe in the same way.
long pattern_ssh(const Options& o, const ReadPattern& p) {
  SshClient client(o, ssh_argv(o, kSshNoCheck, p.long_line ? kLongLine : kEndlessOutput));
  std::vector<unsigned char> buf;
  follow(o, p, [&](long size) {
    buf.resize(static_cast<std::size_t>(size));
    for (;;) {
      const ssize_t n = ::read(client.sshpass.output(), buf.data(), buf.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) fail("ssh -tt ended early");
      return std::basic_string_view<unsigned char>(buf.data(), static_cast<std::size_t>(n));
    }
  });
  return hwm_kib(client.ssh);
}

struct MemoryRow {
  std::string pattern;
  long worker_kib, ssh_kib;
};

std::vector<MemoryRow> patterns(const Options& o) {
  phase("memory: peak RSS under reading patterns (worker, then ssh -tt)", 900);
  const std::string silent =
      "endless output, nothing read for " + std::to_string(o.silent_seconds) + " s, then size 65535";
  const std::vector<ReadPattern> patterns = {
      {"endless output, `recv` size 1", 1, 0, false, false},
      {"endless output, size 100 every 0.1 s", 100, 100, false, false},
      {"endless output, size 65535 (default)", 65535, 0, false, false},
      {"endless output, size 1048576", 1048576, 0, false, false},
      {"endless output, size 16777216", 16777216, 0, false, false},
      {silent, 65535, 0, true, false},
      {"one line of 50 MB, size 65535, to its end", 65535, 0, false, true},
  };
  std::vector<MemoryRow> rows;
  for (const auto& p : patterns) {
    const long worker = pattern_worker(o, p);
    const long ssh = pattern_ssh(o, p);
    std::fprintf(stderr, "bench:   %s: worker %.1f MiB, ssh -tt %.1f MiB\n", p.name.c_str(), worker / 1024.0,
                 ssh / 1024.0);
    rows.push_back({p.name, worker, ssh});
  }
  return rows;
}

void print_memory_table(const std::vector<MemoryRow>& rows) {
  std::printf(
      "| Output and reading pattern | ssh-shell-worker peak RSS (MiB) | `ssh -tt` peak RSS (MiB) | "
      "Within %.0f MiB |\n",
      kMemoryBoundMiB);
  std::printf("|---|---|---|---|\n");
  for (const MemoryRow& r : rows)
    std::printf("| %s | %s | %s | %s |\n", r.pattern.c_str(), fmt(r.worker_kib / 1024.0, 1).c_str(),
                fmt(r.ssh_kib / 1024.0, 1).c_str(), r.worker_kib / 1024.0 <= kMemoryBoundMiB ? "yes" : "**no**");
}

// ---- 7. hundreds of sessions -----------------------------------------------

// `count` `ssh -tt` clients running `command` (an interactive shell when it
// is empty), each read until it has printed `ready` (the prompt when empty:
// its first output).
std::vector<SshClient> open_ssh_clients(const Options& o, int count, const std::string& command = "",
                                        const std::string& ready = "") {
  std::vector<SshClient> clients;
  clients.reserve(count);
  constexpr int kWave = 8;
  for (int first = 0; first < count; first += kWave) {
    const int last = std::min(count, first + kWave);
    for (int i = first; i < last; ++i) clients.emplace_back(o, ssh_argv(o, kSshNoCheck, command));
    for (int i = first; i < last; ++i) {
      MarkerScan scan(ready.empty() ? std::string(1, '\0') : ready);
      for (;;) {
        unsigned char buf[4096];
        const ssize_t n = ::read(clients[i].sshpass.output(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) fail("an ssh -tt client ended");
        if (ready.empty() || scan.feed(buf, static_cast<std::size_t>(n)) != std::string::npos) break;
      }
    }
  }
  return clients;
}

void close_all(std::vector<std::unique_ptr<Worker>>& workers) {
  for (auto& w : workers) w->send_line("{\"action\":\"close\"}");
  for (auto& w : workers) w->close_after_sent();
}

void end_all(std::vector<SshClient>& clients) {
  for (auto& c : clients) kill(c.ssh, SIGTERM);
  for (auto& c : clients) c.wait();
}

// CPU seconds of every child reaped so far, with what they reaped in turn.
double children_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_CHILDREN, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

std::vector<Row> crowd_idle(const Options& o) {
  phase("hundreds: PSS of idle open shells (workers, then ssh -tt)", 900);
  const int n = o.crowd_idle;
  auto workers = open_workers(o, n);
  auto clients = open_ssh_clients(o, n);
  std::this_thread::sleep_for(std::chrono::seconds(1));  // let the prompts settle
  std::vector<double> w, s;
  for (auto& x : workers) w.push_back(pss_kib(x->pid()) / 1024.0);
  for (auto& c : clients) s.push_back(pss_kib(c.ssh) / 1024.0);
  close_all(workers);
  end_all(clients);
  const std::string count = std::to_string(n);
  return {compare(count + " idle open shells at once: PSS per session (MiB)", spread(w), count + " × `ssh -tt`",
                  spread(s), 2, 1.0, false)};
}

struct Wave {
  double seconds = 0, cpu = 0;
};

// `n` workers started at once, each connecting (password, known host) and
// closing: until the last has exited.
Wave wave_workers(const Options& o, int n) {
  Wave wave;
  const double cpu0 = children_cpu_seconds();
  const auto t = Clock::now();
  std::vector<std::unique_ptr<Worker>> workers;
  for (int i = 0; i < n; ++i) {
    workers.push_back(std::make_unique<Worker>(o));
    workers.back()->send_line(workers.back()->connect_request(120));
  }
  for (auto& w : workers) w->read_ok("connect");
  close_all(workers);
  wave.seconds = seconds_since(t);
  wave.cpu = children_cpu_seconds() - cpu0;
  return wave;
}

// `n` `sshpass ssh … true` started at once: until the last has exited. The
// CPU includes sshpass's own.
Wave wave_ssh(const Options& o, int n) {
  Wave wave;
  const double cpu0 = children_cpu_seconds();
  const auto t = Clock::now();
  std::vector<ChildProcess> clients;
  clients.reserve(n);
  const auto argv = ssh_argv(o,
                             {"-o", "StrictHostKeyChecking=yes", "-o", "UserKnownHostsFile=" + o.known_hosts, "-o",
                              "GlobalKnownHostsFile=/dev/null"},
                             "true");
  for (int i = 0; i < n; ++i)
    clients.emplace_back(argv, false, false, std::vector<std::string>{"SSHPASS=" + o.password});
  int failed = 0;
  for (auto& c : clients) failed += c.wait() != 0;
  wave.seconds = seconds_since(t);
  wave.cpu = children_cpu_seconds() - cpu0;
  if (failed > 0) fail(std::to_string(failed) + " of the sshpass ssh … true wave failed");
  return wave;
}

std::vector<Row> connect_wave(const Options& o) {
  phase("hundreds: a connect wave (workers, then sshpass ssh … true)", 600);
  const int n = o.wave;
  const Wave w = wave_workers(o, n), s = wave_ssh(o, n);
  const std::string count = std::to_string(n);
  const std::string ref = count + " × `sshpass ssh … true`";
  return {
      compare("Connect wave: " + count + " at once, exec to the last exit (s)", {w.seconds, w.seconds, w.seconds}, ref,
              {s.seconds, s.seconds, s.seconds}, 2, 0.5, false),
      compare("Connect wave: total CPU of the clients (s)", {w.cpu, w.cpu, w.cpu}, ref + " (with sshpass)",
              {s.cpu, s.cpu, s.cpu}, 2, 1.0, false),
  };
}

struct Streams {
  double seconds = 0, cpu = 0;
  std::uint64_t bytes = 0;
  double mb_per_s() const { return bytes / seconds / 1e6; }
  double cpu_per_100mib() const { return cpu / (bytes / (100.0 * 1048576)); }
};

// Bytes a Base64 text stands for.
std::size_t decoded_size(std::string_view b64) {
  std::size_t n = b64.size() / 4 * 3;
  if (!b64.empty() && b64.back() == '=') --n;
  if (b64.size() > 1 && b64[b64.size() - 2] == '=') --n;
  return n;
}

// Every shell prints its share and exits; the controller keeps one `recv`
// at each worker until its shell's data has ended (no decoding here, so the
// controller stays light).
Streams streams_workers(const Options& o, int n, long per_stream) {
  auto workers = open_workers(o, n);
  Streams st;
  double cpu0 = 0;
  for (auto& w : workers) cpu0 += cpu_seconds(w->pid());
  const auto t = Clock::now();
  const std::string command = "head -c " + std::to_string(per_stream) + " " + o.file + "; exit";
  for (auto& w : workers) w->type(command);
  const std::string recv = "{\"action\":\"recv\"}\n";
  std::vector<pollfd> fds;
  for (auto& w : workers) {
    write_all(w->input(), recv);
    fds.push_back({w->output(), POLLIN, 0});
  }
  for (int open = n; open > 0;) {
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) fail_errno("poll");
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const std::string_view answer = workers[i]->lines().next();
      if (!is_ok(answer)) fail("worker answered " + std::string(answer.substr(0, 300)) + " to recv");
      const std::size_t got = decoded_size(data_of(answer));
      if (got == 0) {
        fds[i].fd = -1;
        --open;
        continue;
      }
      st.bytes += got;
      write_all(workers[i]->input(), recv);
    }
  }
  st.seconds = seconds_since(t);
  for (auto& w : workers) st.cpu += cpu_seconds(w->pid());
  st.cpu -= cpu0;
  close_all(workers);
  return st;
}

// The same through `ssh -tt` clients whose output pipes are read here: each
// connects, says it is ready, and on a line from the controller prints its
// share and the end marker, then stays a while so that the client is there
// to be measured.
Streams streams_ssh(const Options& o, int n, long per_stream) {
  const std::string command = "printf '%s%s\\n' __RE ADY__; read go; head -c " + std::to_string(per_stream) + " " +
                              o.file + "; " + kPrintEndMarker + "; sleep 30";
  auto clients = open_ssh_clients(o, n, command, "__READY__");
  Streams st;
  double cpu0 = 0;
  for (auto& c : clients) cpu0 += cpu_seconds(c.ssh);
  std::vector<double> cpu_at_end(n, 0);
  const auto t = Clock::now();
  std::vector<pollfd> fds;
  std::vector<MarkerScan> scans;
  for (auto& c : clients) {
    write_all(c.sshpass.input(), "go\n");
    fds.push_back({c.sshpass.output(), POLLIN, 0});
    scans.emplace_back(kEndMarker);
  }
  std::vector<unsigned char> buf(1 << 16);
  for (int open = n; open > 0;) {
    if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) fail_errno("poll");
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t got = ::read(fds[i].fd, buf.data(), buf.size());
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) fail("ssh -tt ended before the end marker");
      const std::size_t end = scans[i].feed(buf.data(), static_cast<std::size_t>(got));
      if (end != std::string::npos) {
        st.bytes += end;
        cpu_at_end[i] = cpu_seconds(clients[i].ssh);
        fds[i].fd = -1;
        --open;
        continue;
      }
      st.bytes += static_cast<std::uint64_t>(got);
    }
  }
  st.seconds = seconds_since(t);
  for (const double c : cpu_at_end) st.cpu += c;
  st.cpu -= cpu0;
  end_all(clients);
  return st;
}

std::vector<Row> crowd_streams(const Options& o) {
  phase("hundreds: shells streaming at once (workers, then ssh -tt)", 900);
  const int n = o.streams;
  const long per_stream = static_cast<long>(o.stream_mib) << 20;
  const Streams w = streams_workers(o, n, per_stream), s = streams_ssh(o, n, per_stream);
  const std::string count = std::to_string(n);
  const std::string ref = count + " × `ssh -tt`";
  auto one = [](double x) { return Spread{x, x, x}; };
  return {
      compare(count + " shells streaming " + std::to_string(o.stream_mib) + " MiB each: total throughput (MB/s)",
              one(w.mb_per_s()), ref, one(s.mb_per_s()), 1, 1.0, true),
      compare(count + " shells streaming: CPU per 100 MiB (s)", one(w.cpu_per_100mib()), ref, one(s.cpu_per_100mib()),
              3, 1.0, false),
  };
}

// ---- 8. memory of one large send ------------------------------------------

struct SendRow {
  long mib;  // the "data" text, in MiB of "x"
  long peak_kib, after_kib;
};

// A shell that takes everything (`cat > /dev/null`), one "send" of N MiB:
// the worker's peak, and its resident memory once it has answered and gone
// back to waiting for a line (after the answer to the next request).
std::vector<SendRow> sends(const Options& o) {
  phase("memory: one large send", 300);
  std::vector<SendRow> rows;
  for (const long mib : {1L, 16L, 64L}) {
    Worker w(o);
    w.open_shell();
    w.ok("{\"action\":\"settimeout\",\"seconds\":30}");
    w.type("stty raw -echo; cat > /dev/null");
    w.ok("{\"action\":\"send\",\"data\":\"" + std::string(static_cast<std::size_t>(mib) << 20, 'x') + "\"}");
    w.ok("{\"action\":\"recv_ready\"}");
    rows.push_back({mib, hwm_kib(w.pid()), rss_kib(w.pid())});
    std::fprintf(stderr, "bench:   send of %ld MiB: peak %.1f MiB, after %.1f MiB\n", mib,
                 rows.back().peak_kib / 1024.0, rows.back().after_kib / 1024.0);
    w.ok("{\"action\":\"send\",\"data\":\"\\u0003\"}");
    w.close();
  }
  return rows;
}

void print_send_table(const std::vector<SendRow>& rows) {
  std::printf(
      "| `send` of | peak RSS (MiB) | bound: %.0f + 1.25 × line (MiB) | RSS after the answer (MiB) | Within both |\n",
      kMemoryBoundMiB);
  std::printf("|---|---|---|---|---|\n");
  for (const SendRow& r : rows) {
    const double bound = kMemoryBoundMiB + 1.25 * static_cast<double>(r.mib);
    const bool within = r.peak_kib / 1024.0 <= bound && r.after_kib / 1024.0 <= kMemoryBoundMiB;
    std::printf("| %ld MiB | %s | %s | %s | %s |\n", r.mib, fmt(r.peak_kib / 1024.0, 1).c_str(), fmt(bound, 0).c_str(),
                fmt(r.after_kib / 1024.0, 1).c_str(), within ? "yes" : "**no**");
  }
}

// ---- the table -------------------------------------------------------------

int run(const Options& o) {
  std::vector<Row> rows;
  auto add = [&rows](std::vector<Row> more) { rows.insert(rows.end(), more.begin(), more.end()); };
  if (o.wants("throughput") || o.wants("memory")) {
    const Drains d = drains(o);
    if (o.wants("throughput")) add(throughput(d));
    if (o.wants("memory")) add(memory(d));
  }
  if (o.wants("overhead")) add(overhead(o));
  if (o.wants("startup")) add(startup(o));
  if (o.wants("connect")) add(connect(o));
  if (o.wants("idle")) add(idle(o));
  if (o.wants("crowd-idle")) add(crowd_idle(o));
  if (o.wants("wave")) add(connect_wave(o));
  if (o.wants("streams")) add(crowd_streams(o));
  std::vector<MemoryRow> memory_rows;
  if (o.wants("patterns")) memory_rows = patterns(o);
  std::vector<SendRow> send_rows;
  if (o.wants("sends")) send_rows = sends(o);
  alarm(0);
  if (!rows.empty()) print_table(rows);
  if (!rows.empty() && !memory_rows.empty()) std::printf("\n");
  if (!memory_rows.empty()) print_memory_table(memory_rows);
  if ((!rows.empty() || !memory_rows.empty()) && !send_rows.empty()) std::printf("\n");
  if (!send_rows.empty()) print_send_table(send_rows);
  return 0;
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: bench-controller --worker PATH --port N --user NAME --known-hosts FILE --file FILE\n"
               "         [--reps N] [--rt-count N] [--rt-runs N] [--startup-reps N] [--connect-reps N]\n"
               "         [--idle-workers N] [--idle-ssh N] [--idle-seconds N]\n"
               "         [--pattern-seconds N] [--silent-seconds N]\n"
               "         [--crowd-idle N] [--wave N] [--streams N] [--stream-mib N]\n"
               "         [--only throughput,memory,patterns,overhead,startup,connect,idle,\n"
               "                 crowd-idle,wave,streams]\n"
               "         [--only throughput,memory,patterns,sends,overhead,startup,connect,idle]\n"
               "The user's password is read from BENCH_PASSWORD.\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) usage();
    const std::string v = argv[++i];
    if (a == "--worker") o.worker = v;
    else if (a == "--port") o.port = std::stoi(v);
    else if (a == "--user") o.user = v;
    else if (a == "--known-hosts") o.known_hosts = v;
    else if (a == "--file") o.file = v;
    else if (a == "--ssh") o.ssh = v;
    else if (a == "--sshpass") o.sshpass = v;
    else if (a == "--reps") o.reps = std::stoi(v);
    else if (a == "--rt-count") o.rt_count = std::stoi(v);
    else if (a == "--rt-runs") o.rt_runs = std::stoi(v);
    else if (a == "--startup-reps") o.startup_reps = std::stoi(v);
    else if (a == "--connect-reps") o.connect_reps = std::stoi(v);
    else if (a == "--idle-workers") o.idle_workers = std::stoi(v);
    else if (a == "--idle-ssh") o.idle_ssh = std::stoi(v);
    else if (a == "--idle-seconds") o.idle_seconds = std::stoi(v);
    else if (a == "--pattern-seconds") o.pattern_seconds = std::stoi(v);
    else if (a == "--silent-seconds") o.silent_seconds = std::stoi(v);
    else if (a == "--crowd-idle") o.crowd_idle = std::stoi(v);
    else if (a == "--wave") o.wave = std::stoi(v);
    else if (a == "--streams") o.streams = std::stoi(v);
    else if (a == "--stream-mib") o.stream_mib = std::stoi(v);
    else if (a == "--only") {
      std::stringstream list(v);
      for (std::string item; std::getline(list, item, ',');) o.only.insert(item);
    } else usage();
  }
  const char* password = std::getenv("BENCH_PASSWORD");
  if (password != nullptr) o.password = password;
  if (o.worker.empty() || o.port == 0 || o.user.empty() || o.password.empty() || o.known_hosts.empty() ||
      o.file.empty())
    usage();
  return o;
}

}  // namespace
}  // namespace bench

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGALRM, bench::on_alarm);
  try {
    const bench::Options o = bench::parse(argc, argv);
    return bench::run(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench-controller: %s (phase: %s)\n", e.what(), bench::g_phase);
    return 1;
  }
}
