/* The commit floor: the least a run must do when the whole run is one crash-safe
 * transaction. It writes the same base bytes as veldrix, and keeps an intent record of
 * its own beside the base (FLOORnn.INT, no part of the base). In this order:
 *   the run's folder opened and locked for the whole run; VELDRIX.CFG, SFNODE.DAT and
 *     SFMCONF.DAT each read once
 *   the message directory opened and locked; the intent record opened and its state
 *     read (a pending one would need recovery), or created when missing
 *   the three base files that exist, each opened once, their sizes taken with fstat
 *   per message: open, read, close
 *   the intent record (sizes before the run, the run's folder, the number of message
 *     files) written and fdatasynced; the message directory fsynced when it was created
 *   one write per base file, each fdatasynced before the next is written (.DAT, .PTR,
 *     .IDX), so that the index never names what is not on disk; a missing one created
 *     just before and the message directory fsynced, as veldrix does, so that its
 *     entry is on disk before what points into it
 *   the commit byte written and fdatasynced: the commit point
 *   per message: unlink; then the run's folder fsynced, so the removals last
 *   the intent record cleared and fdatasynced
 * A run that finds no message file does nothing after reading the board's files.
 *
 * Built with -DREMOVAL_THREADS=N it is the threaded floor: the unlinks (unlinkat in
 * the run's folder) go on N threads, the calling one among them, taking the next file
 * as each is done, and the fsync follows the last. Built with -DPARSE_WITH_MEMCHR it
 * is the memchr floor: each message file is cut into its lines and blocks on spans
 * between the bytes that matter, found with memchr, instead of a byte at a time.
 */
#include "floor.h" /* first: it asks for the POSIX declarations */

#include <errno.h>

#ifndef REMOVAL_THREADS
#define REMOVAL_THREADS 1
#endif
#if REMOVAL_THREADS > 1
#include <pthread.h>
#include <stdatomic.h>
#endif

enum {
  MAX_BLOCKS_PER_RUN = LAST_MESSAGE_FILE * (MAX_BLOCKS + 1),
  PATH_ROOM = 4096,
  /* The intent record's fields. */
  INTENT_STATE = 8,       /* after an 8-byte magic */
  INTENT_SIZES = 16,      /* .DAT, .PTR and .IDX sizes before the run, 8 bytes each */
  INTENT_FILES = 40,      /* the number of message files posted, 4 bytes */
  INTENT_DOOR_LENGTH = 44, /* 4 bytes */
  INTENT_DOOR = 64        /* the run's folder, whose message files a recovery removes */
};
enum intent_state { INTENT_CLEAR, INTENT_PENDING, INTENT_COMMITTED };

/* All a run writes, held until it is written with one call per file. */
static uint8_t dat[MAX_BLOCKS_PER_RUN][BLOCK];
static uint8_t ptr[LAST_MESSAGE_FILE][HEADER];
static uint8_t idx[LAST_MESSAGE_FILE][INDEX];
static uint8_t intent[INTENT_DOOR + PATH_ROOM];

static void put64(uint8_t *at, uint64_t v) { for (int i = 0; i < 8; ++i) at[i] = (uint8_t)(v >> 8 * i); }

/* The base file's descriptor, or -1 when there is none yet. */
static int open_base_file(const char *path, off_t *size) {
  struct stat info;
  const int fd = open(path, O_WRONLY | O_APPEND);
  *size = 0;
  if (fd < 0 && errno == ENOENT) return -1;
  if (fd < 0 || fstat(fd, &info) != 0) fail(path);
  *size = info.st_size;
  return fd;
}

/* The base file open, created when it was missing, with its folder entry on disk. */
static int created_if_missing(int fd, const char *path, int base_folder, const char *base) {
  if (fd >= 0) return fd;
  fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_EXCL, 0666);
  if (fd < 0) fail(path);
  if (fsync(base_folder) != 0) fail(base);
  return fd;
}

static void write_and_sync(int fd, const void *bytes, size_t size, off_t at, const char *path) {
  if (pwrite(fd, bytes, size, at) != (ssize_t)size || fdatasync(fd) != 0) fail(path);
}

static void append(int fd, const void *bytes, size_t size, const char *path) {
  if (write(fd, bytes, size) != (ssize_t)size) fail(path);
}

static void sync_data(int fd, const char *path) {
  if (fdatasync(fd) != 0) fail(path);
}

static void set_state(int fd, enum intent_state state) {
  const uint8_t byte = (uint8_t)state;
  write_and_sync(fd, &byte, 1, INTENT_STATE, "intent record");
}

/* The intent record, kept between runs; *created tells whether this run made it. The
 * floor does not recover: an existing record must be clear. */
static int open_intent(int base_folder, int conference, int *created) {
  char name[16];
  uint8_t head[INTENT_DOOR];
  snprintf(name, sizeof name, "FLOOR%02d.INT", conference);
  int fd = openat(base_folder, name, O_RDWR);
  *created = fd < 0 && errno == ENOENT;
  if (*created) {
    fd = openat(base_folder, name, O_RDWR | O_CREAT | O_EXCL, 0666);
  } else if (fd >= 0 && (pread(fd, head, sizeof head, 0) != sizeof head || head[INTENT_STATE] != INTENT_CLEAR)) {
    fail(name);
  }
  if (fd < 0) fail(name);
  return fd;
}

#if REMOVAL_THREADS > 1
static int removal_folder, removals;
static atomic_int removed;

static void *remove_files(void *unused) {
  (void)unused;
  for (int n; (n = atomic_fetch_add(&removed, 1) + 1) <= removals;) {
    char name[16];
    snprintf(name, sizeof name, "SDMSG.%d", n);
    if (unlinkat(removal_folder, name, 0) != 0) fail(name);
  }
  return NULL;
}

static void remove_queue(int run_folder, int posted) {
  pthread_t others[REMOVAL_THREADS - 1];
  removal_folder = run_folder;
  removals = posted;
  for (int i = 0; i < REMOVAL_THREADS - 1; ++i) {
    if (pthread_create(&others[i], NULL, remove_files, NULL) != 0) fail("pthread_create");
  }
  remove_files(NULL);
  for (int i = 0; i < REMOVAL_THREADS - 1; ++i) pthread_join(others[i], NULL);
}
#else
static void remove_queue(int run_folder, int posted) {
  (void)run_folder;
  for (int n = 1; n <= posted; ++n) {
    char name[16];
    snprintf(name, sizeof name, "SDMSG.%d", n);
    if (unlink(name) != 0) fail(name);
  }
}
#endif

int main(void) {
  make_crc_table();
  const int run_folder = lock_folder(".");
  struct board board;
  read_board(&board);
  const int base_folder = lock_folder(board.base);
  int intent_created;
  const int intent_fd = open_intent(base_folder, board.conference, &intent_created);

  off_t dat_size, ptr_size, idx_size;
  int dat_fd = open_base_file(board.dat_path, &dat_size);
  int ptr_fd = open_base_file(board.ptr_path, &ptr_size);
  int idx_fd = open_base_file(board.idx_path, &idx_size);

  char stamp[STAMP_ROOM];
  const size_t stamp_length = date_stamp(stamp);
  size_t blocks = 0;
  int posted = 0;
  for (; posted < LAST_MESSAGE_FILE; ++posted) {
    char name[16], file[MESSAGE_FILE_ROOM];
    snprintf(name, sizeof name, "SDMSG.%d", posted + 1);
    const ssize_t got = slurp(name, file, sizeof file);
    if (got < 0) break;
    struct message message;
    read_message(file, (size_t)got, board.bonus, &message);
    encode_records(&board, &message, stamp, stamp_length, (uint32_t)(dat_size / BLOCK + (off_t)blocks),
                   (uint32_t)(idx_size / INDEX + 1 + posted), ptr[posted], idx[posted]);
    memcpy(dat[blocks], message.blocks, (size_t)message.count * BLOCK);
    memcpy(dat[blocks + (size_t)message.count], zero_block, BLOCK);
    blocks += (size_t)message.count + 1;
  }
  if (posted == 0) return 0;

  if (getcwd((char *)intent + INTENT_DOOR, PATH_ROOM) == NULL) fail("getcwd");
  const size_t door_length = strlen((const char *)intent + INTENT_DOOR);
  memcpy(intent, "FLOORINT", INTENT_STATE);
  intent[INTENT_STATE] = INTENT_PENDING;
  put64(intent + INTENT_SIZES, (uint64_t)dat_size);
  put64(intent + INTENT_SIZES + 8, (uint64_t)ptr_size);
  put64(intent + INTENT_SIZES + 16, (uint64_t)idx_size);
  put32(intent + INTENT_FILES, (uint32_t)posted);
  put32(intent + INTENT_DOOR_LENGTH, (uint32_t)door_length);
  write_and_sync(intent_fd, intent, INTENT_DOOR + door_length, 0, "intent record");
  if (intent_created && fsync(base_folder) != 0) fail(board.base);

  dat_fd = created_if_missing(dat_fd, board.dat_path, base_folder, board.base);
  append(dat_fd, dat, blocks * BLOCK, board.dat_path);
  sync_data(dat_fd, board.dat_path);
  ptr_fd = created_if_missing(ptr_fd, board.ptr_path, base_folder, board.base);
  append(ptr_fd, ptr, (size_t)posted * HEADER, board.ptr_path);
  sync_data(ptr_fd, board.ptr_path);
  idx_fd = created_if_missing(idx_fd, board.idx_path, base_folder, board.base);
  append(idx_fd, idx, (size_t)posted * INDEX, board.idx_path);
  sync_data(idx_fd, board.idx_path);
  set_state(intent_fd, INTENT_COMMITTED);

  if (board.remove_after) {
    remove_queue(run_folder, posted);
    if (fsync(run_folder) != 0) fail(".");
  }
  set_state(intent_fd, INTENT_CLEAR);
  return 0;
}
