// repaint-log: preloaded (LD_PRELOAD) into a program whose GTK 3 window shows a WebKitGTK view rendering in software,
// it writes to the file named by QB_REPAINT_LOG every region the view asks its window to draw (the rectangles the web
// process repainted and sent over) and every region the window then paints. A line per call:
//   <ms, monotonic> update|paint <rectangles> <area> <x> <y> <width> <height>   (the last four: the region's bounds)
// Built and used by repaints.js. Other processes that load it (the web process) never call these functions.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static FILE* logFile(void)
{
    static FILE* out;
    static int tried;
    if (!tried)
    {
        tried = 1;
        const char* path = getenv("QB_REPAINT_LOG");
        if (path != NULL && path[0] != 0) out = fopen(path, "a");
    }
    return out;
}

static void logRegion(const char* what, const cairo_region_t* region)
{
    FILE* out = logFile();
    if (out == NULL || region == NULL) return;
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    const int n = cairo_region_num_rectangles(region);
    long area = 0;
    for (int i = 0; i < n; ++i)
    {
        cairo_rectangle_int_t r;
        cairo_region_get_rectangle(region, i, &r);
        area += (long)r.width * r.height;
    }
    cairo_rectangle_int_t e;
    cairo_region_get_extents(region, &e);
    fprintf(out, "%.3f %s %d %ld %d %d %d %d\n", ts.tv_sec * 1e3 + ts.tv_nsec / 1e6, what, n, area, e.x, e.y, e.width,
            e.height);
    fflush(out);
}

void gtk_widget_queue_draw_region(GtkWidget* widget, const cairo_region_t* region)
{
    static void (*real)(GtkWidget*, const cairo_region_t*);
    if (real == NULL) real = (void (*)(GtkWidget*, const cairo_region_t*))dlsym(RTLD_NEXT, __func__);
    logRegion("update", region);
    real(widget, region);
}

GdkDrawingContext* gdk_window_begin_draw_frame(GdkWindow* window, const cairo_region_t* region)
{
    static GdkDrawingContext* (*real)(GdkWindow*, const cairo_region_t*);
    if (real == NULL) real = (GdkDrawingContext * (*)(GdkWindow*, const cairo_region_t*)) dlsym(RTLD_NEXT, __func__);
    logRegion("paint", region);
    return real(window, region);
}
