// A bound on the time of a test step that could block forever, such as an
// open of a pipe that no one writes to: when the bound passes, the test
// program ends at once with a message and a failing status, so a regression
// fails the test instead of hanging it.
//
//   gbtest::Deadline bound(20);  // until the end of the scope
#pragma once

#include <signal.h>
#include <unistd.h>

namespace gbtest {

class Deadline {
public:
    explicit Deadline(unsigned seconds) {
        struct sigaction action = {};
        action.sa_handler = &expired;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous_);
        alarm(seconds);
    }
    ~Deadline() {
        alarm(0);
        sigaction(SIGALRM, &previous_, nullptr);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;

private:
    static void expired(int) {
        static const char message[] = "\n[TEST] time bound passed: a step blocked instead of refusing its input\n";
        // Both streams: a test may be capturing either one.
        (void)!write(STDOUT_FILENO, message, sizeof message - 1);
        (void)!write(STDERR_FILENO, message, sizeof message - 1);
        _exit(124);
    }
    struct sigaction previous_;
};

}  // namespace gbtest
