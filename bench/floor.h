/* What both floors share: the board's files read with the fewest calls, and a
 * message's records encoded with the bytes veldrix writes. The floors are yardsticks,
 * not programs for a board: they assume the bench workload's shape (drive C: mapped
 * through VELDRIX_DRIVE_C, names in their exact case, the settings, host files and
 * message files well formed, each message file under 4 KiB) and stop at the first
 * thing that does not fit it.
 */
#ifndef VELDRIX_BENCH_FLOOR_H
#define VELDRIX_BENCH_FLOOR_H

#define _DEFAULT_SOURCE
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum {
  BLOCK = 128,
  HEADER = 256,
  INDEX = 16,
  TEXT_BLOCKS = 10,
  MAX_BLOCKS = TEXT_BLOCKS + 2, /* the text and the two closing blocks */
  LAST_MESSAGE_FILE = 998,
  MESSAGE_FILE_ROOM = 4096,
  STAMP_ROOM = 32
};

/* What a run knows once it has read VELDRIX.CFG, SFNODE.DAT and SFMCONF.DAT. */
struct board {
  char from_name[80];
  size_t from_length;
  int bonus, conference, remove_after, flagged;
  char short_name[8];
  size_t short_length;
  char base[1024]; /* the message directory, ending in '/' */
  char ptr_path[2048], idx_path[2048], dat_path[2048];
};

/* One message file's content, cut into the blocks the host stores. */
struct message {
  char to_name[32], subject[40];
  size_t to_length, subject_length;
  uint8_t blocks[MAX_BLOCKS][BLOCK];
  int count; /* the zero block that follows them not counted */
};

static const uint8_t zero_block[BLOCK];

static uint32_t crc_table[256];

static void make_crc_table(void) {
  for (uint32_t n = 0; n < 256; ++n) {
    uint32_t c = n;
    for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    crc_table[n] = c;
  }
}

static uint32_t name_hash(const uint8_t *field) {
  uint32_t crc = 0xFFFFFFFFu;
  for (int i = 1; i <= field[0]; ++i) crc = crc_table[(crc ^ field[i]) & 0xFF] ^ (crc >> 8);
  return crc;
}

static void put16(uint8_t *at, unsigned v) { at[0] = (uint8_t)v; at[1] = (uint8_t)(v >> 8); }
static void put32(uint8_t *at, uint32_t v) { for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(v >> 8 * i); }

static void put_counted(uint8_t *at, size_t room, const char *text, size_t length) {
  if (length > room) length = room;
  at[0] = (uint8_t)length;
  memcpy(at + 1, text, length);
}

static void fail(const char *what) {
  perror(what);
  exit(1);
}

/* The folder's own descriptor, exclusively flocked, as veldrix locks a folder. */
static int lock_folder(const char *path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY);
  if (fd < 0 || flock(fd, LOCK_EX) != 0) fail(path);
  return fd;
}

/* Whole-file read with one open, read and close. */
static ssize_t slurp(const char *path, char *buffer, size_t size) {
  const int fd = open(path, O_RDONLY);
  if (fd < 0) return -1;
  const ssize_t got = read(fd, buffer, size);
  close(fd);
  return got;
}

/* The next DOS text line of [*at, end): carriage returns dropped, cut to `keep`. */
static size_t next_line(const char **at, const char *end, char *line, size_t keep) {
  size_t length = 0;
  while (*at < end) {
    const char c = *(*at)++;
    if (c == '\n') break;
    if (c != '\r' && length < keep) line[length++] = c;
  }
  return length;
}

/* "C:\SF\MSGS\" with C: at `drive` becomes drive + "/SF/MSGS/". */
static void host_path(const char *drive, const char *dos, size_t length, char *out) {
  size_t n = (size_t)sprintf(out, "%s", drive);
  for (size_t i = 2; i < length; ++i) out[n++] = dos[i] == '\\' ? '/' : dos[i];
  out[n] = '\0';
}

static int two_digits(char *at, int v) { at[0] = (char)('0' + v / 10 % 10); at[1] = (char)('0' + v % 10); return 2; }

static size_t date_stamp(char *out) {
  const time_t now = time(NULL);
  struct tm t;
  localtime_r(&now, &t);
  char *p = out;
  p += two_digits(p, t.tm_mon + 1); *p++ = '-';
  p += two_digits(p, t.tm_mday); *p++ = '-';
  p += two_digits(p, (t.tm_year + 1900) / 100); p += two_digits(p, t.tm_year + 1900); *p++ = ' ';
  p += two_digits(p, t.tm_hour); *p++ = ':';
  p += two_digits(p, t.tm_min);
  return (size_t)(p - out);
}

/* VELDRIX.CFG (from-name, free line, code line, host directory, conference, delete),
 * then SFNODE.DAT for the message directory and SFMCONF.DAT for the conference's flag
 * and short name. */
static void read_board(struct board *board) {
  const char *drive = getenv("VELDRIX_DRIVE_C");
  char file[4096], line[128];
  const ssize_t got = slurp("VELDRIX.CFG", file, sizeof file);
  if (got < 0 || drive == NULL) fail("VELDRIX.CFG");
  const char *at = file, *end = file + got;
  board->from_length = next_line(&at, end, board->from_name, 78);
  next_line(&at, end, line, 0);
  const size_t code_length = next_line(&at, end, line, 79);
  line[code_length] = '\0';
  board->bonus = strstr(line, "WALNUTS") != NULL;
  char host_dos[128];
  size_t host_length = next_line(&at, end, host_dos, 78);
  host_dos[host_length++] = '\\';
  const size_t conference_length = next_line(&at, end, line, 79);
  line[conference_length] = '\0';
  board->conference = atoi(line);
  next_line(&at, end, line, 1);
  board->remove_after = line[0] == 'y' || line[0] == 'Y';

  char host[1024], path[2048];
  host_path(drive, host_dos, host_length, host);
  uint8_t node[512];
  snprintf(path, sizeof path, "%sSFNODE.DAT", host);
  if (slurp(path, (char *)node, sizeof node) != sizeof node) fail(path);
  host_path(drive, (const char *)node + 106, node[105], board->base);

  uint8_t record[128];
  snprintf(path, sizeof path, "%sSFMCONF.DAT", host);
  const int fd = open(path, O_RDONLY);
  if (fd < 0 || pread(fd, record, sizeof record, 128 * (board->conference - 1)) != sizeof record) fail(path);
  close(fd);
  board->flagged = record[2] != 0;
  board->short_length = strnlen((const char *)record + 113, 8);
  memcpy(board->short_name, record + 113, board->short_length);

  snprintf(board->ptr_path, sizeof board->ptr_path, "%sSFMSG%02d.PTR", board->base, board->conference);
  snprintf(board->idx_path, sizeof board->idx_path, "%sSFMSG%02d.IDX", board->base, board->conference);
  snprintf(board->dat_path, sizeof board->dat_path, "%sSFMSG%02d.DAT", board->base, board->conference);
}

#ifdef PARSE_WITH_MEMCHR
/* A message file read on spans (the memchr floor): memchr finds the line ends, the
 * carriage returns and byte 26, and what lies between them is copied whole. */

/* The first `byte` of [from, to), or `to`. */
static const char *find(const char *from, const char *to, char byte) {
  const char *found = from < to ? memchr(from, byte, (size_t)(to - from)) : NULL;
  return found != NULL ? found : to;
}

/* [*at, end) copied into `into` as far as `room` goes, carriage returns left out. */
static size_t copy_text(const char **at, const char *end, uint8_t *into, size_t room) {
  size_t length = 0;
  while (length < room && *at < end) {
    const size_t left = (size_t)(end - *at);
    const char *span_end = *at + (room - length < left ? room - length : left);
    const char *carriage_return = find(*at, span_end, '\r');
    memcpy(into + length, *at, (size_t)(carriage_return - *at));
    length += (size_t)(carriage_return - *at);
    *at = carriage_return < span_end ? carriage_return + 1 : span_end;
  }
  return length;
}

static const char *text_end(const char *file, size_t size) { return find(file, file + size, 26); }

static size_t message_line(const char **at, const char *end, char *line, size_t keep) {
  const char *line_feed = find(*at, end, '\n');
  const char *text = *at;
  const size_t length = keep > 0 ? copy_text(&text, line_feed, (uint8_t *)line, keep) : 0;
  *at = line_feed < end ? line_feed + 1 : end;
  return length;
}

/* The text of [at, end) in blocks: how many, the zero blocks after them untouched. */
static int cut_text(const char *at, const char *end, uint8_t (*blocks)[BLOCK]) {
  int count = 0;
  while (count < TEXT_BLOCKS && at < end) {
    uint8_t *block = blocks[count];
    const size_t length = copy_text(&at, end, block + 1, BLOCK - 1);
    for (uint8_t *p = block + 1; (p = memchr(p, '\n', (size_t)(block + 1 + length - p))) != NULL; ++p) *p = 1;
    block[0] = (uint8_t)length;
    if (length > 0) ++count;
  }
  return count;
}
#else
/* A message file read a byte at a time. */
static const char *text_end(const char *file, size_t size) { return file + size; }

#define message_line next_line

static int cut_text(const char *at, const char *end, uint8_t (*blocks)[BLOCK]) {
  int count = 0;
  while (count < TEXT_BLOCKS && at < end) {
    uint8_t *block = blocks[count];
    int length = 0;
    while (length < BLOCK - 1 && at < end) {
      const char c = *at++;
      if (c == '\r') continue;
      if (c == 26) { at = end; break; }
      block[1 + length++] = c == '\n' ? 1 : (uint8_t)c;
    }
    block[0] = (uint8_t)length;
    if (length > 0) ++count;
  }
  return count;
}
#endif

/* A message file: six head lines (the addressee on line 2, the subject on line 5),
 * then the text, cut into blocks with the line-break byte 0x01, and the closing blocks. */
static void read_message(const char *file, size_t size, int bonus, struct message *message) {
  static const char block_a[] =
      " ---\x01" "Call The Copper Kettle (555) 555-0142 and Night Owl's Roost (555) 555-0187, "
      "open all night!\x01";
  static const char block_b[] =
      "\x01" "For our four-legged friends: WOOF! WOOF! AARRRR! Grrr! RuFF! <snif snif>\x01"
      " <Whine> OOOoooOoooOooo!\x01";
  const char *at = file, *end = text_end(file, size);
  char line[128];
  message_line(&at, end, line, 0);
  message->to_length = message_line(&at, end, message->to_name, 28);
  message_line(&at, end, line, 0);
  message_line(&at, end, line, 0);
  message->subject_length = message_line(&at, end, message->subject, 38);
  message_line(&at, end, line, 0);

  memset(message->blocks, 0, sizeof message->blocks);
  int count = cut_text(at, end, message->blocks);
  message->blocks[count][0] = sizeof block_a - 1;
  memcpy(message->blocks[count++] + 1, block_a, sizeof block_a - 1);
  if (bonus) {
    message->blocks[count][0] = sizeof block_b - 1;
    memcpy(message->blocks[count++] + 1, block_b, sizeof block_b - 1);
  }
  message->count = count;
}

/* The message's header and index record, as message `number` with its text at
 * block `first_block`. */
static void encode_records(const struct board *board, const struct message *message,
                           const char *stamp, size_t stamp_length, uint32_t first_block,
                           uint32_t number, uint8_t header[HEADER], uint8_t index[INDEX]) {
  memset(header, 0, HEADER);
  put_counted(header + 0, 17, stamp, stamp_length);
  put_counted(header + 18, 30, board->from_name, board->from_length);
  put_counted(header + 49, 30, message->to_name, message->to_length);
  put_counted(header + 80, 30, message->to_name, message->to_length);
  put_counted(header + 111, 40, message->subject, message->subject_length);
  if (board->flagged) {
    header[152] = 1;
    put_counted(header + 170, 8, board->short_name, board->short_length);
  }
  put16(header + 160, first_block);
  put16(header + 162, (unsigned)message->count);
  put16(header + 164, (unsigned)board->conference);
  put32(header + 166, number);

  put32(index + 0, name_hash(header + 18));
  put32(index + 4, name_hash(header + 49));
  put32(index + 8, number);
  put32(index + 12, number);
}

#endif
