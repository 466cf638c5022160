// The library's speed on 1, 2, 4 and all processors: one save through the
// exports (bench_save_host, 640x480 at 30 frames/s BGR24 and 44.1 kHz stereo
// PCM into 1000 kbps video and WMA near 128 kbps) beside the ffmpeg command
// line on the same raw input at the same rates, and the same save through
// asfsave.dll under Wine beside libasfsave.so. Each run is a child process of
// its own, held to the first N processors of this one (as taskset does); wall
// time, processor time and peak memory come from the system's accounting of
// that child, the save's own wall and processor time from the host.
//
//   bench_speed [seconds] [folder] [win32 build folder] [rounds]
//
// Defaults: 60 s, /tmp, the source tree's build-win32, 3 rounds; each figure
// printed is the median of the rounds.
//
// The Windows half needs the win32 build (bench_save_host.exe beside
// asfsave.dll) and Wine; without them it is left out. Its Wine prefix is the
// one the win32 tests use (<win32 build folder>/wineprefix).
#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#ifndef ASFSAVE_DEFAULT_WIN32_BUILD
#define ASFSAVE_DEFAULT_WIN32_BUILD "build-win32"
#endif

namespace {

using Clock = std::chrono::steady_clock;

struct Usage {
  double wall = 0, cpu = 0, peakMiB = 0;
  bool ok = false;
  std::string out;  // what the child printed
};

// What bench_save_host reports of its save.
struct SaveTimes {
  double wall = 0, cpu = 0;
  long long bytes = -1;
  int frames = 0;
  bool ok = false;
};

struct Child {
  std::vector<std::string> argv;
  std::string dir;                         // working folder
  std::vector<std::string> env;            // NAME=VALUE added
  std::vector<int> cpus;                   // processors it may run on
  std::string outFile;                     // its standard output, when set
};

Usage Run(const Child& c) {
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int cpu : c.cpus) CPU_SET(cpu, &set);
    if (!c.cpus.empty() && ::sched_setaffinity(0, sizeof set, &set) != 0) ::_exit(126);
    if (!c.dir.empty() && ::chdir(c.dir.c_str()) != 0) ::_exit(126);
    for (const auto& e : c.env) ::putenv(const_cast<char*>(e.c_str()));
    if (!c.outFile.empty()) {
      const int fd = ::open(c.outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (fd < 0) ::_exit(126);
      ::dup2(fd, 1);
      ::close(fd);
    }
    std::vector<char*> args;
    for (const auto& a : c.argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  Usage u;
  u.wall = std::chrono::duration<double>(Clock::now() - start).count();
  u.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
  u.peakMiB = usage.ru_maxrss / 1024.0;
  u.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  if (!c.outFile.empty()) {
    std::ifstream in(c.outFile);
    std::stringstream text;
    text << in.rdbuf();
    u.out = text.str();
  }
  return u;
}

SaveTimes ParseSave(const std::string& out) {
  SaveTimes t;
  const auto at = out.find("save: ");
  if (at != std::string::npos)
    t.ok = std::sscanf(out.c_str() + at, "save: wall %lf s, cpu %lf s, %lld bytes, %d frames", &t.wall, &t.cpu,
                       &t.bytes, &t.frames) == 4;
  return t;
}

// Bytes at which two files differ, or -1 when their sizes do.
long long DifferingBytes(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  const std::string p((std::istreambuf_iterator<char>(x)), std::istreambuf_iterator<char>());
  const std::string q((std::istreambuf_iterator<char>(y)), std::istreambuf_iterator<char>());
  if (p.size() != q.size()) return -1;
  long long n = 0;
  for (size_t i = 0; i < p.size(); ++i) n += p[i] != q[i];
  return n;
}

// The wine server of a prefix: the process named wineserver (wineserver32
// or wineserver64 on some systems) whose environment holds that WINEPREFIX;
// 0 when there is none.
int FindWineServer(const std::string& prefix) {
  const std::string wanted = "WINEPREFIX=" + prefix;
  DIR* procs = ::opendir("/proc");
  int found = 0;
  while (procs && !found) {
    const dirent* e = ::readdir(procs);
    if (!e) break;
    const int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    const std::string proc = std::string("/proc/") + e->d_name;
    std::ifstream comm(proc + "/comm");
    std::string name;
    if (!comm || !std::getline(comm, name) || name.rfind("wineserver", 0) != 0) continue;
    std::ifstream environ(proc + "/environ", std::ios::binary);
    std::string entry;
    while (!found && std::getline(environ, entry, '\0'))
      if (entry == wanted) found = pid;
  }
  if (procs) ::closedir(procs);
  return found;
}

// User and system time of a running process, from /proc.
double ProcessCpu(int pid) {
  if (pid <= 0) return 0;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double user = 0, system = 0;
  // After the name: state is field 3, utime 14 and stime 15.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::atof(field.c_str());
    if (i == 15) system = std::atof(field.c_str());
  }
  return (user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

bool IsFile(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string SelfDir() {
  char buf[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string path(buf, static_cast<size_t>(n));
  return path.substr(0, path.rfind('/'));
}

std::string Absolute(const std::string& path) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return path;
  std::string result(real);
  std::free(real);
  return result;
}

std::optional<std::string> FindOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return dir + "/" + name;
  return std::nullopt;
}

// Each round runs the three one after another, so a change in the
// machine's load falls on all of them; each figure is the median of the
// rounds.
struct Round {
  Usage ffmpeg, so, dll;
  SaveTimes soSave, dllSave;
  double serverCpu = 0;
  long long differing = -1;
};
struct Row {
  int cores = 0;
  std::vector<Round> rounds;
  template <class Field>
  double Median(Field field) const {
    std::vector<double> v;
    for (const auto& r : rounds) v.push_back(field(r));
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 60.0;
  const std::string dir = Absolute(argc > 2 ? argv[2] : "/tmp");
  const std::string win32 = Absolute(argc > 3 ? argv[3] : ASFSAVE_DEFAULT_WIN32_BUILD);
  const int rounds = argc > 4 ? std::atoi(argv[4]) : 3;
  if (seconds <= 0 || rounds < 1) {
    std::printf("usage: bench_speed [seconds] [folder] [win32 build folder] [rounds]\n");
    return 2;
  }
  const std::string host = SelfDir() + "/bench_save_host";
  const std::string dllHost = win32 + "/bench_save_host.exe";
  const auto wine = FindOnPath("wine");
  const bool windows = IsFile(dllHost) && IsFile(win32 + "/asfsave.dll") && wine;
  const std::vector<std::string> wineEnv = {"WINEPREFIX=" + win32 + "/wineprefix", "WINEDEBUG=-all",
                                            "WINEDLLOVERRIDES=mscoree,mshtml=", "DISPLAY="};

  if (!Run({{host, "input", dir}, "", {}, {}, ""}).ok) {
    std::printf("bench_save_host could not write the input into %s\n", dir.c_str());
    return 1;
  }

  // The processors this process may use; each row takes the first N of them.
  cpu_set_t own;
  CPU_ZERO(&own);
  ::sched_getaffinity(0, sizeof own, &own);
  std::vector<int> cpus;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &own)) cpus.push_back(i);
  std::vector<int> counts;
  for (int n : {1, 2, 4, static_cast<int>(cpus.size())})
    if (n <= static_cast<int>(cpus.size()) && std::find(counts.begin(), counts.end(), n) == counts.end())
      counts.push_back(n);

  if (windows && !IsFile(win32 + "/wineprefix/system.reg")) {
    if (const auto boot = FindOnPath("wineboot")) Run({{*boot, "--init"}, "", wineEnv, {}, ""});
  }

  char date[32];
  const std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d", std::localtime(&now));
  std::printf("%.0f s of 640x480@30 BGR24 + 44.1 kHz stereo -> video at 1000 kbps + WMA 128 kbps; %zu processors, %s\n",
              seconds, cpus.size(), date);
  std::printf("wall and CPU in s, peak memory in MiB, of each run's process; \"save\": the host's own times of the save;\n"
              "pictures/s: the pictures of the save over its own wall time\n\n");

  const std::string secs = std::to_string(seconds);
  const std::string ff =
      "ffmpeg -v error -y -stream_loop -1 -f rawvideo -pix_fmt bgr24 -s 640x480 -r 30 -i video.bgr "
      "-stream_loop -1 -f s16le -ar 44100 -ac 2 -i audio.pcm -t " + secs +
      " -c:v wmv2 -b:v 1000k -c:a wmav2 -b:a 128k ffmpeg.wmv";

  std::vector<Row> rows;
  for (int n : counts) {
    Row row;
    row.cores = n;
    const std::vector<int> use(cpus.begin(), cpus.begin() + n);
    for (int k = 0; k < rounds; ++k) {
      Round r;
      r.ffmpeg = Run({{"sh", "-c", ff}, dir, {}, use, ""});
      r.so = Run({{host, "save", "so.wmv", secs}, dir, {}, use, dir + "/so.out"});
      r.soSave = ParseSave(r.so.out);
      if (windows) {
        // A short save first, so the measured one finds the wine server up
        // and the files in the cache; the server then runs on these
        // processors too, and its time is counted apart.
        Run({{*wine, dllHost, "save", "warm.wmv", "1"}, dir, wineEnv, use, dir + "/warm.out"});
        const int server = FindWineServer(win32 + "/wineprefix");
        const double server0 = ProcessCpu(server);
        r.dll = Run({{*wine, dllHost, "save", "dll.wmv", secs}, dir, wineEnv, use, dir + "/dll.out"});
        r.serverCpu = ProcessCpu(server) - server0;
        r.dllSave = ParseSave(r.dll.out);
        r.differing = DifferingBytes(dir + "/so.wmv", dir + "/dll.wmv");
        // The next row starts its own server on its own processors.
        if (const auto wineserver = FindOnPath("wineserver")) Run({{*wineserver, "-w"}, "", wineEnv, {}, ""});
      }
      row.rounds.push_back(r);
    }
    rows.push_back(row);
  }

  // The custom save's video is whatever the codec list offers first.
  std::string codec = Run({{"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "stream=codec_name",
                            "-of", "csv=p=0", "so.wmv"},
                           dir, {}, {}, dir + "/codec.out"})
                          .out;
  codec.erase(std::remove(codec.begin(), codec.end(), '\n'), codec.end());
  std::printf("the custom save's video: %s; ffmpeg: wmv2\n", codec.c_str());
  std::printf("cores   ffmpeg wall     CPU     MiB   .so wall     CPU     MiB   .so/ffmpeg wall   CPU   pictures/s\n");
  for (const auto& row : rows) {
    const double fw = row.Median([](const Round& r) { return r.ffmpeg.wall; });
    const double fc = row.Median([](const Round& r) { return r.ffmpeg.cpu; });
    const double sw = row.Median([](const Round& r) { return r.so.wall; });
    const double sc = row.Median([](const Round& r) { return r.so.cpu; });
    const double rate = row.Median([](const Round& r) { return r.soSave.wall > 0 ? r.soSave.frames / r.soSave.wall : 0; });
    std::printf("%5d   %11.2f %7.2f %7.1f   %8.2f %7.2f %7.1f   %15.2f %5.2f   %10.1f\n", row.cores, fw, fc,
                row.Median([](const Round& r) { return r.ffmpeg.peakMiB; }), sw, sc,
                row.Median([](const Round& r) { return r.so.peakMiB; }), sw / fw, sc / fc, rate);
  }
  if (!windows) {
    std::printf("\nthe DLL under Wine: left out (no %s, asfsave.dll or wine)\n", dllHost.c_str());
  } else {
    std::printf("\nthe same save through asfsave.dll under Wine and through libasfsave.so\n");
    std::printf("cores   .so save    CPU   DLL save    CPU  server  DLL wall     MiB   DLL/.so save   CPU   the two files\n");
    for (const auto& row : rows) {
      const double sw = row.Median([](const Round& r) { return r.soSave.wall; });
      const double sc = row.Median([](const Round& r) { return r.soSave.cpu; });
      const double dw = row.Median([](const Round& r) { return r.dllSave.wall; });
      const double dc = row.Median([](const Round& r) { return r.dllSave.cpu; });
      const Round& last = row.rounds.back();
      char files[64];
      if (last.differing < 0)
        std::snprintf(files, sizeof files, "%lld / %lld bytes", last.soSave.bytes, last.dllSave.bytes);
      else
        std::snprintf(files, sizeof files, "%lld bytes, %lld differ", last.soSave.bytes, last.differing);
      std::printf("%5d   %8.2f %6.2f   %8.2f %6.2f  %6.2f  %8.2f %7.1f   %12.2f %5.2f   %s\n", row.cores, sw, sc, dw, dc,
                  row.Median([](const Round& r) { return r.serverCpu; }),
                  row.Median([](const Round& r) { return r.dll.wall; }),
                  row.Median([](const Round& r) { return r.dll.peakMiB; }), dw / sw, dc / sc, files);
    }
  }
  bool ok = true;
  for (const auto& row : rows)
    for (const auto& r : row.rounds)
      ok = ok && r.so.ok && r.soSave.ok && r.ffmpeg.ok &&
           (!windows || (r.dll.ok && r.dllSave.ok && r.dllSave.frames == r.soSave.frames));
  if (!ok) std::printf("\na run FAILED\n");
  return ok ? 0 : 1;
}
