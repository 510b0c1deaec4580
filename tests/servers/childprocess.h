/* A helper process of a test or benchmark (a protocol peer, a bare
 * client): its standard input and output are pipes to the caller,
 * its lines are read without blocking, and it gets SIGTERM if the thread
 * that started it ends. */
#ifndef PARLOVI_TESTS_CHILDPROCESS_H
#define PARLOVI_TESTS_CHILDPROCESS_H

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QElapsedTimer>

#include <functional>
#include <string>
#include <vector>

struct ChildProcess {
    pid_t pid = -1;
    int in = -1, out = -1;
    std::string pending;

    /* args[0] is the program's path. */
    bool start(const std::vector<std::string> &args)
    {
        int toChild[2], fromChild[2];
        if (pipe(toChild) != 0 || pipe(fromChild) != 0)
            return false;
        pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            dup2(toChild[0], 0);
            dup2(fromChild[1], 1);
            close(toChild[1]);
            close(fromChild[0]);
            std::vector<char *> argv;
            for (const std::string &a : args)
                argv.push_back((char *)a.c_str());
            argv.push_back(nullptr);
            execv(argv[0], argv.data());
            _exit(127);
        }
        close(toChild[0]);
        close(fromChild[1]);
        in = toChild[1];
        out = fromChild[0];
        fcntl(out, F_SETFL, O_NONBLOCK);
        return pid > 0;
    }
    /* The next whole line that starts with prefix (is prefix, when whole),
     * "" when none has come yet; lines before it are dropped. */
    std::string take(const std::string &prefix, bool whole = false)
    {
        char buffer[4096];
        ssize_t got;
        while ((got = read(out, buffer, sizeof buffer)) > 0)
            pending.append(buffer, (size_t)got);
        size_t end;
        while ((end = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (whole ? line == prefix : line.compare(0, prefix.size(), prefix) == 0)
                return line;
        }
        return "";
    }
    /* take, waiting up to ms while pump runs; "" on time-out. */
    std::string expect(const std::string &prefix, int ms, const std::function<void()> &pump)
    {
        QElapsedTimer timer;
        timer.start();
        std::string line;
        while ((line = take(prefix)).empty() && timer.elapsed() < ms)
            pump();
        return line;
    }
    bool command(const std::string &line)
    {
        std::string l = line + "\n";
        return write(in, l.data(), l.size()) == (ssize_t)l.size();
    }
    /* The end of its input ends it; SIGTERM when it is still there after
     * 3 s. */
    void stop(const std::function<void()> &pump)
    {
        if (pid <= 0)
            return;
        close(in);
        int status;
        pid_t gone = 0;
        QElapsedTimer timer;
        timer.start();
        while ((gone = waitpid(pid, &status, WNOHANG)) == 0 && timer.elapsed() < 3000)
            pump();
        if (gone == 0) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
        }
        close(out);
        pid = -1;
    }
};

#endif
