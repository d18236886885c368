/* The window module's interface with the program, in plain C: the module
 * links none of the program's code and no C++ object crosses between them.
 * The program (the host) owns the commands, the events and their waiting
 * until the page is ready, the dialogs' arguments and answers, the page with
 * its policy, the link policy and the order of stopping; the module draws
 * the window and carries messages between the web view and the host. */
#ifndef TARNWELL_WINDOW_API_H
#define TARNWELL_WINDOW_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TW_WINDOW_API_VERSION 4

/* Receives a command's answer: ok 1 with the JSON text of the value, or
 * ok 0 with the rejection text. Called exactly once, on any thread. */
typedef void (*tw_reply_fn)(void *context, int ok, const char *text, size_t size);

/* Receives the bytes of a page response and its content security policy. */
typedef void (*tw_page_fn)(void *context, const char *body, size_t size, const char *policy);

/* Receives the paths the user chose in a dialog; count 0 when cancelled. */
typedef void (*tw_chosen_fn)(void *context, const char *const *paths, size_t count);

typedef struct tw_dialog_filter {
    const char *name;
    const char *const *extensions; /* without dots */
    size_t extension_count;
} tw_dialog_filter;

typedef struct tw_dialog_request {
    int save;      /* 1: a file to write; 0: files or folders to open */
    int directory; /* 1: folders */
    int multiple;  /* 1: several may be chosen */
    const char *title;
    const char *default_path; /* save: the proposed name, possibly with its folder */
    const tw_dialog_filter *filters;
    size_t filter_count;
    const char *start_folder; /* where the dialog opens unless default_path names a folder; "" for any */
    const char *accept_label; /* the buttons' words in the page's language; "" for the module's own */
    const char *cancel_label;
} tw_dialog_request;

/* What the module offers the host for its one page. */
typedef struct tw_window_page {
    void *context;
    /* Sends an event to the page. Any thread; the module moves it to its
     * main loop. Called only while the page is ready. */
    void (*deliver)(void *context, const char *event, const char *payload, size_t size);
    /* Puts text on the clipboard; 1 on success. On the thread that calls
     * the host's call function. */
    int (*set_clipboard)(void *context, const char *text, size_t size);
    /* Shows a native file chooser and calls done once when it closes. The
     * request and its strings live until this returns. Main loop only. */
    void (*choose)(void *context, const tw_dialog_request *request, tw_chosen_fn done, void *done_context);
} tw_window_page;

/* What the host offers the module. Every function takes `host` first. */
typedef struct tw_host_api {
    int version; /* TW_WINDOW_API_VERSION */
    void *host;
    /* The bridge script injected into the page, and the window's icon (PNG). */
    const char *bridge_script;
    size_t bridge_script_size;
    const unsigned char *icon;
    size_t icon_size;

    /* The page with a fresh style nonce and its policy for the origin
     * `self_source`; calls take before returning. */
    void (*page)(void *host, const char *self_source, tw_page_fn take, void *context);
    /* The module's page: attached before the window opens, detached by stop. */
    void (*attach)(void *host, const tw_window_page *page);
    /* The page's bridge said it is ready: events that waited are delivered,
     * later ones as they come. A new load makes events wait again. */
    void (*page_ready)(void *host);
    void (*page_loading)(void *host);
    /* A command from the page, dialogs included; reply is called once. */
    void (*call)(void *host, const char *name, const char *args, size_t args_size, tw_reply_fn reply,
                 void *context);
    /* Paths dropped on the window, as the system names them. */
    void (*dropped)(void *host, const char *const *paths, size_t count);
    /* A link the page navigates to: opened in the default browser when the
     * link policy admits it; 1 when opened. */
    int (*open_link)(void *host, const char *url, int user_gesture);
    /* Stops running scans and waits for the command threads: no reply or
     * event reaches the module afterwards. */
    void (*stop)(void *host);
} tw_host_api;

/* The module's entry points, looked up by name. */
typedef int (*tw_window_open_display_fn)(void);
/* Runs the window until it is closed or SIGINT/SIGTERM arrive; 1 when it
 * ended normally, else 0 with the reason in error (NUL-terminated). */
typedef int (*tw_window_run_fn)(const tw_host_api *host, char *error, size_t error_size);

#ifdef __cplusplus
}
#endif

#endif
