/* Standard output, where every log line goes, caught in a file while a
 * test runs and passed on afterwards. */
#ifndef PARLOVI_TESTS_LOGCAPTURE_H
#define PARLOVI_TESTS_LOGCAPTURE_H

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

class LogCapture {
public:
    void start()
    {
        char tmpl[] = "/tmp/parlovi-log.XXXXXX";
        fd = mkstemp(tmpl);
        path = tmpl;
        fflush(stdout);
        saved = dup(1);
        dup2(fd, 1);
    }
    /* What was logged so far. */
    std::string text()
    {
        fflush(stdout);
        std::string text;
        char buf[65536];
        ssize_t n;
        lseek(fd, 0, SEEK_SET);
        while ((n = read(fd, buf, sizeof buf)) > 0)
            text.append(buf, size_t(n));
        return text;
    }
    std::string stop()
    {
        std::string logged = text();
        dup2(saved, 1);
        close(saved);
        close(fd);
        unlink(path.c_str());
        fwrite(logged.data(), 1, logged.size(), stdout);
        fflush(stdout);
        return logged;
    }

private:
    int fd = -1, saved = -1;
    std::string path;
};

#endif
