// Byte-range locks that belong to a descriptor, not to the process.
//
// fcntl record locks are per process: two descriptors of one file never
// conflict, and closing any descriptor drops every lock of the file. Files
// opened through GetDescriptor get locks that conflict between descriptors of
// this process as between processes, and a released descriptor whose file
// still carries locks of another descriptor is parked instead of closed.
//
// Result convention of the system calls replaced: 0 (or a descriptor), or -1
// with errno set.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

// open(2) for the registry; release the descriptor with LinuxExClose only.
// A parked descriptor of the same file and access mode is handed out again,
// rewound to offset 0 (it keeps the flags it was first opened with).
int GetDescriptor(const char* path, int flags, mode_t mode);

// close(2) for descriptors from GetDescriptor: releases the descriptor's
// locks first.
int LinuxExClose(int fd);

// fcntl(2) locking for descriptors from GetDescriptor. command: F_SETLK or
// F_SETLKW; lock->l_whence must be SEEK_SET; l_len 0 means up to the largest
// offset. An unlock names exactly a region locked before through this
// descriptor (regions are never split or merged).
int LinuxExRangeLock(int fd, int command, struct flock* lock);
