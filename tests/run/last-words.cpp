// A tool whose standard output comes without pause, and whose last bytes on
// standard error come just before its end, with no line break: the runner is
// then emptying its pipes on a timer and learns of the end between two turns.
// A shell script ends too slowly for that.
#include <cstring>
#include <string>
#include <unistd.h>

int main(int argc, char **argv)
{
    static char line[4096];
    std::memset(line, 'o', sizeof line);
    line[sizeof line - 1] = '\n';
    for (int i = 0; i < 200; ++i)
        if (::write(STDOUT_FILENO, line, sizeof line) != ssize_t(sizeof line))
            return 1;
    const std::string last = std::string(argc > 1 ? argv[1] : "") + " last";
    if (::write(STDERR_FILENO, last.data(), last.size()) != ssize_t(last.size()))
        return 1;
    _exit(0);
}
