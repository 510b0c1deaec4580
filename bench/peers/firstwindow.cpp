/* firstwindow [--settle S] [--after FILE TEXT] [--idle] [--dir D] [--log FILE] [--smaps FILE]
 *             [--setenv NAME=VALUE]... -- PROGRAM [ARG...]
 *
 * Starts PROGRAM and reports, on standard output, the milliseconds until
 * the X server maps the first top-level window of any client, then the
 * program's resident and proportional memory (KiB) S seconds later, and
 * ends it. With --after, the memory is read S seconds after TEXT appears in
 * FILE past its size at start (a server log line, say), and the milliseconds
 * until then are reported too. Every program is watched from outside in the
 * same way, so none is favoured by how it measures itself. The program's
 * own output goes to the --log file (default /dev/null), never to ours;
 * --setenv adds to its environment only. --smaps copies the program's
 * /proc/PID/smaps to FILE when the memory is read, to see where it goes.
 * --idle samples the program's CPU time (/proc/PID/stat) from then on:
 * "idle-ms N" is the time from the line (or the first window) until the
 * first second in which the program used at most one clock tick, "cpu-ms
 * N" its CPU time from its start until the memory is read.
 *
 * Lines: "window-ms N" and "window-title TEXT" for the first window, "next-ms
 * N TEXT" for each top-level window mapped after it until the memory is
 * read, "after-ms N", "rss-kib N", "pss-kib N", then "threads N" and
 * "thread-names NAME*COUNT,..." of the program's threads at that moment; a
 * failure is "error TEXT" and status 1. */
#include <X11/Xlib.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

static double nowMs(void)
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int fail(const char *why, pid_t child)
{
    printf("error %s\n", why);
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    }
    return 1;
}

static off_t fileSize(const char *path)
{
    struct stat st;
    return path && stat(path, &st) == 0 ? st.st_size : 0;
}

/* Whether text occurs in path after offset from. */
static bool fileHasAfter(const char *path, off_t from, const char *text)
{
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    std::string body;
    if (fseeko(f, from, SEEK_SET) == 0) {
        char buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            body.append(buf, n);
    }
    fclose(f);
    return body.find(text) != std::string::npos;
}

/* The process's threads, by name. */
static std::map<std::string, int> threadNames(pid_t pid)
{
    std::map<std::string, int> names;
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task", (int)pid);
    DIR *tasks = opendir(path);
    if (!tasks)
        return names;
    while (dirent *task = readdir(tasks)) {
        if (task->d_name[0] == '.')
            continue;
        char commPath[sizeof path + sizeof task->d_name + 8], name[64] = "";
        snprintf(commPath, sizeof commPath, "%s/%s/comm", path, task->d_name);
        if (FILE *f = fopen(commPath, "r")) {
            if (fgets(name, sizeof name, f))
                name[strcspn(name, "\n")] = 0;
            fclose(f);
        }
        names[name]++;
    }
    closedir(tasks);
    return names;
}

/* "Rss:" and "Pss:" of the whole process, in KiB. */
static bool readMemory(pid_t pid, long *rss, long *pss)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return false;
    char line[256];
    *rss = *pss = -1;
    while (fgets(line, sizeof line, f)) {
        long value;
        if (sscanf(line, "Rss: %ld kB", &value) == 1)
            *rss = value;
        else if (sscanf(line, "Pss: %ld kB", &value) == 1)
            *pss = value;
    }
    fclose(f);
    return *rss >= 0 && *pss >= 0;
}

static bool copySmaps(pid_t pid, const char *to)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/smaps", (int)pid);
    FILE *in = fopen(path, "r");
    FILE *out = in ? fopen(to, "w") : NULL;
    bool ok = out != NULL;
    char buffer[4096];
    size_t n;
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0)
        ok = fwrite(buffer, 1, n, out) == n;
    if (out && fclose(out) != 0)
        ok = false;
    if (in)
        fclose(in);
    return ok;
}

static std::string titleOf(Display *display, Window window)
{
    char *title = NULL;
    std::string text;
    if (XFetchName(display, window, &title) && title) {
        text = title;
        XFree(title);
    }
    return text;
}

/* The program's user and system time, in clock ticks, or -1. */
static long cpuTicks(pid_t pid)
{
    char path[64], text[1024];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *f = fopen(path, "r");
    if (!f)
        return -1;
    size_t n = fread(text, 1, sizeof text - 1, f);
    fclose(f);
    text[n] = 0;
    /* Fields 14 and 15, counted after the name's closing parenthesis. */
    char *p = strrchr(text, ')');
    long user, system;
    if (!p || sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %ld %ld", &user,
                     &system) != 2)
        return -1;
    return user + system;
}

/* The X connection and the CPU samples taken while waiting. */
struct Watch {
    Display *display;
    Window root;
    bool sampling;
    pid_t child;
    std::vector<std::pair<double, long>> samples;
};

/* Waits up to ms for the X server, reporting each top-level window it
 * maps. */
static void watchLaterWindows(Watch *w, double start, int ms)
{
    Display *display = w->display;
    pollfd p{ConnectionNumber(display), POLLIN, 0};
    poll(&p, 1, ms);
    while (XPending(display)) {
        XEvent ev;
        XNextEvent(display, &ev);
        if (ev.type == MapNotify && ev.xmap.event == w->root)
            printf("next-ms %.1f %s\n", nowMs() - start, titleOf(display, ev.xmap.window).c_str());
    }
    double now = nowMs();
    if (w->sampling)
        w->samples.push_back({now, cpuTicks(w->child)});
}

/* From the samples: the first one after which a second of samples adds at
 * most one tick, as ms after from; -1 if there is none. */
static double idleAfter(const Watch *w, double from)
{
    const auto &s = w->samples;
    for (size_t i = 0, j = 0; i < s.size(); i++) {
        if (s[i].first < from || s[i].second < 0)
            continue;
        while (j < s.size() && s[j].first < s[i].first + 1000)
            j++;
        if (j == s.size())
            return -1;
        if (s[j].second - s[i].second <= 1)
            return s[i].first - from;
    }
    return -1;
}

/* Waits for the child to end for up to ms; false if it still runs. */
static bool reap(pid_t child, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (waitpid(child, NULL, WNOHANG) == child)
            return true;
        usleep(10000);
    }
    return false;
}

static void stopChild(pid_t child)
{
    kill(child, SIGTERM);
    if (!reap(child, 3000)) {
        kill(child, SIGKILL);
        waitpid(child, NULL, 0);
    }
}

int main(int argc, char **argv)
{
    double settle = 8;
    const char *afterFile = NULL, *afterText = NULL, *dir = NULL, *log = "/dev/null";
    const char *smapsCopy = NULL;
    bool idle = false;
    std::vector<char *> settings;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        if (strcmp(argv[i], "--settle") == 0 && i + 1 < argc)
            settle = atof(argv[++i]);
        else if (strcmp(argv[i], "--after") == 0 && i + 2 < argc) {
            afterFile = argv[++i];
            afterText = argv[++i];
        } else if (strcmp(argv[i], "--idle") == 0)
            idle = true;
        else if (strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            dir = argv[++i];
        else if (strcmp(argv[i], "--log") == 0 && i + 1 < argc)
            log = argv[++i];
        else if (strcmp(argv[i], "--smaps") == 0 && i + 1 < argc)
            smapsCopy = argv[++i];
        else if (strcmp(argv[i], "--setenv") == 0 && i + 1 < argc && strchr(argv[i + 1], '='))
            settings.push_back(argv[++i]);
        else
            break;
    }
    if (i >= argc || strcmp(argv[i], "--") != 0 || i + 1 >= argc) {
        fprintf(stderr,
                "usage: %s [--settle S] [--after FILE TEXT] [--idle] [--dir D] [--log FILE] "
                "[--smaps FILE] "
                "[--setenv NAME=VALUE]... -- PROGRAM [ARG...]\n",
                argv[0]);
        return 2;
    }
    char **program = argv + i + 1;

    /* A server that takes the connection and never answers would hold the
     * whole run; the alarm's default action ends this process instead. */
    alarm(10);
    Display *display = XOpenDisplay(NULL);
    alarm(0);
    if (!display)
        return fail("cannot open the display", 0);
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    off_t afterFrom = fileSize(afterFile);

    double start = nowMs();
    pid_t parent = getpid();
    pid_t child = fork();
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        close(ConnectionNumber(display));
        if (dir && chdir(dir) != 0)
            _exit(126);
        int out = open(log, O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (out < 0)
            _exit(126);
        dup2(out, 1);
        dup2(out, 2);
        close(out);
        for (char *setting : settings)
            putenv(setting);
        execvp(program[0], program);
        _exit(127);
    }
    if (child < 0)
        return fail("fork failed", 0);

    /* A window that is a direct child of the root is a top-level one. */
    int xfd = ConnectionNumber(display);
    double mapped = -1;
    Window shown = 0;
    while (mapped < 0) {
        while (XPending(display)) {
            XEvent ev;
            XNextEvent(display, &ev);
            if (ev.type == MapNotify && ev.xmap.event == root) {
                mapped = nowMs();
                shown = ev.xmap.window;
                break;
            }
        }
        if (mapped >= 0)
            break;
        if (waitpid(child, NULL, WNOHANG) == child)
            return fail("the program ended before it showed a window", 0);
        if (nowMs() - start > 60000)
            return fail("no window within 60 s", child);
        pollfd p{xfd, POLLIN, 0};
        poll(&p, 1, 20);
    }
    printf("window-ms %.1f\nwindow-title %s\n", mapped - start, titleOf(display, shown).c_str());
    fflush(stdout);

    Watch w{display, root, idle, child, {}};
    double from = mapped;
    if (afterFile) {
        while (!fileHasAfter(afterFile, afterFrom, afterText)) {
            if (waitpid(child, NULL, WNOHANG) == child)
                return fail("the program ended before the line appeared", 0);
            if (nowMs() - start > 60000)
                return fail("the line did not appear within 60 s", child);
            watchLaterWindows(&w, start, 20);
        }
        from = nowMs();
        printf("after-ms %.1f\n", from - start);
    }
    while (nowMs() - from < settle * 1e3) {
        if (waitpid(child, NULL, WNOHANG) == child)
            return fail("the program ended while settling", 0);
        watchLaterWindows(&w, start, 10);
    }
    long rss, pss, ticks = cpuTicks(child);
    if (!readMemory(child, &rss, &pss))
        return fail("cannot read the program's memory", child);
    printf("rss-kib %ld\npss-kib %ld\n", rss, pss);
    if (idle) {
        /* Still busy: sample on for up to a minute to find the idle second. */
        while (idleAfter(&w, from) < 0 && nowMs() - from < 60000 &&
               waitpid(child, NULL, WNOHANG) != child)
            watchLaterWindows(&w, start, 10);
        printf("idle-ms %.1f\ncpu-ms %.0f\n", idleAfter(&w, from),
               ticks * 1000.0 / sysconf(_SC_CLK_TCK));
    }
    if (smapsCopy && !copySmaps(child, smapsCopy))
        return fail("cannot copy the program's mappings", child);
    std::map<std::string, int> threads = threadNames(child);
    int count = 0;
    std::string names;
    for (const auto &[name, n] : threads) {
        count += n;
        names += (names.empty() ? "" : ",") + name + "*" + std::to_string(n);
    }
    printf("threads %d\nthread-names %s\n", count, names.c_str());
    fflush(stdout);
    stopChild(child);
    XCloseDisplay(display);
    return 0;
}
