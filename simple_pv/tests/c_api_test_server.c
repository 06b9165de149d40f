/*
 * simple_pv_test_server: a Channel Access server made through the C interface
 * alone, for tests with other Channel Access clients.
 *
 * Serves, on the port EPICS_CAS_SERVER_PORT (which must be set, so that a test
 * never takes the standard port):
 *   SPV-TEST:INT     a 32-bit integer, 1234 at start
 *   SPV-TEST:DOUBLE  a 64-bit float, 3.25
 *   SPV-TEST:TEXT    a text clients may write, "initial text" at start
 * and updates the server every 50 ms.
 *
 * Standard input drives it: the line "int N" sets the integer to N; the end
 * of input, SIGTERM or SIGINT ends it. Standard output says "ready" once it
 * serves and "written <text>" for each text a client writes.
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "simple_pv/simple_pv.h"

enum { UPDATE_PERIOD_MS = 50, LONGEST_COMMAND = 255 };

static volatile sig_atomic_t stop_requested = 0;

static void request_stop(int signal_number) {
    (void)signal_number;
    stop_requested = 1;
}

static simple_pv_string_value_t get_text(void* data) { return string_value_create((const char*)data); }

static int set_text(void* data, const char* text) {
    char* stored = data;
    snprintf(stored, SIMPLE_PV_STRING_SIZE, "%s", text);
    printf("written %s\n", stored);
    fflush(stdout);
    return 1;
}

/* Takes the signals without SA_RESTART, so that they cut the wait in poll short. */
static void install_stop_handlers(void) {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);
}

/* Returns 0 for a command carried out, -1 for one not understood. */
static int run_command(const char* line, int32_t* integer) {
    char* end = NULL;
    if (strncmp(line, "int ", 4) != 0) return -1;
    errno = 0;
    long value = strtol(line + 4, &end, 10);
    if (end == line + 4 || *end != '\0' || errno != 0 || value < INT32_MIN || value > INT32_MAX) return -1;
    *integer = (int32_t)value;
    return 0;
}

/*
 * Reads what standard input holds and runs each whole line. Returns 1 to go
 * on, 0 at the end of input, -1 for a bad command or a read error.
 */
static int read_commands(char* pending, size_t* pending_size, int32_t* integer) {
    ssize_t got = read(STDIN_FILENO, pending + *pending_size, LONGEST_COMMAND - *pending_size);
    if (got == 0) return 0;
    if (got < 0) {
        if (errno == EINTR) return 1;
        perror("simple_pv_test_server: reading standard input");
        return -1;
    }
    *pending_size += (size_t)got;
    pending[*pending_size] = '\0';

    char* line = pending;
    char* newline;
    while ((newline = strchr(line, '\n')) != NULL) {
        *newline = '\0';
        if (run_command(line, integer) != 0) {
            fprintf(stderr, "simple_pv_test_server: unknown command \"%s\"\n", line);
            return -1;
        }
        line = newline + 1;
    }
    *pending_size = strlen(line);
    if (*pending_size == LONGEST_COMMAND) {
        fprintf(stderr, "simple_pv_test_server: command longer than %d bytes\n", LONGEST_COMMAND);
        return -1;
    }
    memmove(pending, line, *pending_size + 1);
    return 1;
}

static int add_variables(simple_pv_handle server, int32_t* integer, double* real, char* text) {
    simple_pv_int32_t int_pv = {
        .name = ":INT", .data = integer, .read_only = 1,
        .alarm_high = 100000, .alarm_low = -100000, .warn_high = 10000, .warn_low = -10000,
    };
    simple_pv_float64_t double_pv = {
        .name = ":DOUBLE", .data = real, .read_only = 1,
        .alarm_high = 100.0, .alarm_low = -100.0, .warn_high = 10.0, .warn_low = -10.0,
    };
    simple_pv_string_t text_pv = {
        .name = ":TEXT", .data = text, .get = get_text, .set = set_text, .read_only = 0,
    };
    return simple_pv_server_add_int32(server, int_pv) && simple_pv_server_add_float64(server, double_pv) &&
           simple_pv_server_add_string(server, text_pv);
}

int main(void) {
    if (getenv("EPICS_CAS_SERVER_PORT") == NULL) {
        fprintf(stderr, "simple_pv_test_server: set EPICS_CAS_SERVER_PORT to a test port\n");
        return 2;
    }
    install_stop_handlers();

    int32_t integer = 1234;
    double real = 3.25;
    char text[SIMPLE_PV_STRING_SIZE] = "initial text";

    simple_pv_handle server = simple_pv_server_create("SPV-TEST", NULL, 0);
    if (server == NULL) return 1;
    if (!add_variables(server, &integer, &real, text)) {
        fprintf(stderr, "simple_pv_test_server: cannot add the variables\n");
        simple_pv_server_destroy(&server);
        return 1;
    }
    printf("ready\n");
    fflush(stdout);

    char pending[LONGEST_COMMAND + 1] = "";
    size_t pending_size = 0;
    int status = 0;
    while (!stop_requested) {
        struct pollfd input = {.fd = STDIN_FILENO, .events = POLLIN};
        int ready = poll(&input, 1, UPDATE_PERIOD_MS);
        if (ready < 0 && errno != EINTR) {
            perror("simple_pv_test_server: waiting for standard input");
            status = 1;
            break;
        }
        if (ready > 0) {
            int going_on = read_commands(pending, &pending_size, &integer);
            if (going_on <= 0) {
                status = going_on < 0 ? 1 : 0;
                break;
            }
        }
        simple_pv_server_update(server);
    }
    simple_pv_server_destroy(&server);
    return status;
}
