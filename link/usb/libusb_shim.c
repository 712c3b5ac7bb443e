/* libusb-1.0 plus the two entry points the driver binds beyond it: a device found by its device-node path and a
 * device opened on a descriptor that the platform has already opened. Everything else is libusb-1.0's own. */
#define _GNU_SOURCE
#include <libusb.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#define SHIM_EXPORT __attribute__((visibility("default")))

/* Linux numbers every USB device node on this major, with minor (bus - 1) * 128 + (address - 1). */
enum { UsbDeviceMajor = 189, DevicesPerBus = 128 };

/* A device handed out by libusb_get_device2: the caller never releases it, so the reference taken here is
 * dropped when its context is closed. */
struct boxed_device {
    libusb_device* device;
    libusb_context* ctx;
    struct boxed_device* next;
};

static struct boxed_device* s_boxed;
static pthread_mutex_t s_lock = PTHREAD_MUTEX_INITIALIZER;

static int node_address(const struct stat* st, uint8_t* bus, uint8_t* address)
{
    if (!S_ISCHR(st->st_mode) || major(st->st_rdev) != UsbDeviceMajor)
        return 0;
    unsigned int minorNumber = minor(st->st_rdev);
    *bus = (uint8_t)(minorNumber / DevicesPerBus + 1);
    *address = (uint8_t)(minorNumber % DevicesPerBus + 1);
    return 1;
}

static struct boxed_device* find_boxed(libusb_device* device)
{
    for (struct boxed_device* b = s_boxed; b; b = b->next)
        if (b->device == device)
            return b;
    return NULL;
}

SHIM_EXPORT libusb_device* libusb_get_device2(libusb_context* ctx, const char* path)
{
    struct stat st;
    uint8_t bus, address;
    if (!path || stat(path, &st) != 0 || !node_address(&st, &bus, &address))
        return NULL;

    libusb_device** list = NULL;
    ssize_t count = libusb_get_device_list(ctx, &list);
    libusb_device* found = NULL;
    for (ssize_t i = 0; i < count && !found; ++i)
        if (libusb_get_bus_number(list[i]) == bus && libusb_get_device_address(list[i]) == address)
            found = list[i];

    if (found) {
        pthread_mutex_lock(&s_lock);
        struct boxed_device* known = find_boxed(found);
        if (!known) {
            struct boxed_device* b = malloc(sizeof *b);
            if (b) {
                b->device = libusb_ref_device(found);
                b->ctx = ctx;
                b->next = s_boxed;
                s_boxed = b;
            } else {
                found = NULL;
            }
        }
        pthread_mutex_unlock(&s_lock);
    }
    if (count >= 0)
        libusb_free_device_list(list, 1);
    return found;
}

SHIM_EXPORT int libusb_open2(libusb_device* device, libusb_device_handle** handle, int fd)
{
    if (!device || !handle)
        return LIBUSB_ERROR_INVALID_PARAM;

    pthread_mutex_lock(&s_lock);
    struct boxed_device* b = find_boxed(device);
    int known = b != NULL;
    libusb_context* ctx = known ? b->ctx : NULL;
    pthread_mutex_unlock(&s_lock);
    /* Only a device from libusb_get_device2 tells which context the new handle belongs to. */
    if (!known)
        return LIBUSB_ERROR_INVALID_PARAM;

    /* The descriptor must be the node of this very device, or the handle would drive another one. */
    struct stat st;
    uint8_t bus, address;
    if (fstat(fd, &st) != 0 || !node_address(&st, &bus, &address))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (bus != libusb_get_bus_number(device) || address != libusb_get_device_address(device))
        return LIBUSB_ERROR_NOT_FOUND;

    return libusb_wrap_sys_device(ctx, (intptr_t)fd, handle);
}

SHIM_EXPORT void libusb_exit(libusb_context* ctx)
{
    pthread_mutex_lock(&s_lock);
    struct boxed_device** link = &s_boxed;
    while (*link) {
        struct boxed_device* b = *link;
        if (b->ctx == ctx) {
            *link = b->next;
            libusb_unref_device(b->device);
            free(b);
        } else {
            link = &b->next;
        }
    }
    pthread_mutex_unlock(&s_lock);

    /* This library's own name hides libusb-1.0's; reach the real one through libusb-1.0's handle. */
    void* real = dlopen("libusb-1.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
    if (!real)
        return;
    void (*realExit)(libusb_context*) = (void (*)(libusb_context*))dlsym(real, "libusb_exit");
    if (realExit)
        realExit(ctx);
    dlclose(real);
}
