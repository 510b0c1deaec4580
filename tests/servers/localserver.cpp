/*
 * Finds free loopback ports, polls a port until a server answers, and runs outside programs either
 * to their end or as background children. A server's start takes these in order: a port from the
 * kernel, a folder, the child with its output appended to a log, then a poll that also watches
 * whether the child still runs. Pids and folders stay with the caller, who hands them back to stop
 * the child and delete the folder.
 */
#include "localserver.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

int freeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port in a is still 0, so the kernel picks an unused one and getsockname reads it back.
    // The socket never listens, and closing it leaves the number for the server to bind.
    bind(s, (sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, (sockaddr *)&a, &len);
    close(s);
    return ntohs(a.sin_port);
}

bool portAnswers(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, (sockaddr *)&a, sizeof a) == 0;
    close(s);
    return ok;
}

bool waitForPort(int port, pid_t *child, int ms)
{
    for (int waited = 0; waited < ms; waited += 10) {
        if (portAnswers(port))
            return true;
        // WNOHANG gives 0 while the child runs, so a server that quits at once ends the wait
        // early.
        if (waitpid(*child, nullptr, WNOHANG) == *child) {
            *child = -1;
            return false;
        }
        usleep(10000);
    }
    return portAnswers(port);
}

// The pointers borrow from args, which must outlive the exec.
static std::vector<char *> argvOf(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back((char *)a.c_str());
    argv.push_back(nullptr);
    return argv;
}

int runCommand(const std::vector<std::string> &args)
{
    std::vector<char *> argv = argvOf(args);
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    if (pid < 0)
        return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string makeTempDir(const char *prefix)
{
    std::string tmpl = std::string("/tmp/") + prefix + ".XXXXXX";
    return mkdtemp(&tmpl[0]) ? tmpl : "";
}

void removeTree(const std::string &dir)
{
    if (dir.rfind("/tmp/", 0) == 0)
        runCommand({"rm", "-rf", dir});
}

pid_t startServerChild(const std::vector<std::string> &args, const std::string &logPath)
{
    std::vector<char *> argv = argvOf(args);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        /* The parent may have gone before the signal was armed. */
        if (getppid() != parent)
            _exit(1);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(log, 1);
        dup2(log, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

void stopServerChild(pid_t pid)
{
    // To kill, 0 would mean the caller's process group and -1 every process it may signal.
    if (pid <= 0)
        return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

std::string readWholeFile(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream text;
    text << f.rdbuf();
    return text.str();
}
