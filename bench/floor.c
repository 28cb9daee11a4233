#define _DEFAULT_SOURCE
/* The floor: the least a run on the bench workload must do, as a yardstick for
 * veldrix. It writes the same bytes but assumes the workload's shape: drive C: mapped
 * through VELDRIX_DRIVE_C, names in their exact case, the settings, host files and
 * message files well formed. Per message it makes only the system calls the format and
 * the all-or-nothing post require:
 *   open, read, close      the message file, read once
 *   stat x 3               .IDX and .DAT sizes give the number and the first block;
 *                          the .PTR size is what a failed post would cut back to
 *   open, write, close     for each of the N + 3 records (header, index, N blocks and
 *                          the zero block), as the host expects
 *   unlink                 the message file, once it is posted
 * Built with -DFLOOR_LOCKS it also takes the locks that keep concurrent runs apart: the
 * run's folder for the whole run, and per post the message directory (open, flock,
 * close) from measuring the sizes to the last append.
 */
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { BLOCK = 128, HEADER = 256, INDEX = 16, TEXT_BLOCKS = 10, MAX_BLOCKS = 12 };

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

static void append(const char *path, const void *bytes, size_t size) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0 || write(fd, bytes, size) != (ssize_t)size || close(fd) != 0) {
    perror(path);
    exit(1);
  }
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

int main(void) {
  make_crc_table();
#ifdef FLOOR_LOCKS
  const int run_lock = open(".", O_RDONLY | O_DIRECTORY);
  if (run_lock < 0 || flock(run_lock, LOCK_EX) != 0) return 1;
#endif
  const char *drive = getenv("VELDRIX_DRIVE_C");
  char file[4096], line[128];
  const char *at, *end;

  /* VELDRIX.CFG: from-name, free line, code line, host directory, conference, delete. */
  ssize_t got = slurp("VELDRIX.CFG", file, sizeof file);
  if (got < 0 || drive == NULL) return 1;
  at = file, end = file + got;
  char from_name[80];
  const size_t from_length = next_line(&at, end, from_name, 78);
  next_line(&at, end, line, 0);
  const size_t code_length = next_line(&at, end, line, 79);
  line[code_length] = '\0';
  const int bonus = strstr(line, "WALNUTS") != NULL;
  char host_dos[128];
  size_t host_length = next_line(&at, end, host_dos, 78);
  host_dos[host_length++] = '\\';
  const size_t conference_length = next_line(&at, end, line, 79);
  line[conference_length] = '\0';
  const int conference = atoi(line);
  next_line(&at, end, line, 1);
  const int remove_after = line[0] == 'y' || line[0] == 'Y';

  char host[1024], path[2048];
  host_path(drive, host_dos, host_length, host);

  /* SFNODE.DAT: the message directory. */
  uint8_t node[512];
  snprintf(path, sizeof path, "%sSFNODE.DAT", host);
  if (slurp(path, (char *)node, sizeof node) != sizeof node) return 1;
  char base[1024];
  host_path(drive, (const char *)node + 106, node[105], base);

  /* SFMCONF.DAT: the conference's flag and short name. */
  uint8_t record[128];
  snprintf(path, sizeof path, "%sSFMCONF.DAT", host);
  const int fd = open(path, O_RDONLY);
  if (fd < 0 || pread(fd, record, sizeof record, 128 * (conference - 1)) != sizeof record) return 1;
  close(fd);
  const int flagged = record[2] != 0;
  const size_t short_length = strnlen((const char *)record + 113, 8);

  char ptr_path[2048], idx_path[2048], dat_path[2048];
  snprintf(ptr_path, sizeof ptr_path, "%sSFMSG%02d.PTR", base, conference);
  snprintf(idx_path, sizeof idx_path, "%sSFMSG%02d.IDX", base, conference);
  snprintf(dat_path, sizeof dat_path, "%sSFMSG%02d.DAT", base, conference);

  static const char block_a[] =
      " ---\x01" "Call The Copper Kettle (555) 555-0142 and Night Owl's Roost (555) 555-0187, "
      "open all night!\x01";
  static const char block_b[] =
      "\x01" "For our four-legged friends: WOOF! WOOF! AARRRR! Grrr! RuFF! <snif snif>\x01"
      " <Whine> OOOoooOoooOooo!\x01";
  static const uint8_t zero_block[BLOCK];

  for (int n = 1; n < 999; ++n) {
    char name[16];
    snprintf(name, sizeof name, "SDMSG.%d", n);
    got = slurp(name, file, sizeof file);
    if (got < 0) break;
    at = file, end = file + got;

    char to_name[32], subject[40];
    next_line(&at, end, line, 0);
    const size_t to_length = next_line(&at, end, to_name, 28);
    next_line(&at, end, line, 0);
    next_line(&at, end, line, 0);
    const size_t subject_length = next_line(&at, end, subject, 38);
    next_line(&at, end, line, 0);

    uint8_t blocks[MAX_BLOCKS][BLOCK];
    memset(blocks, 0, sizeof blocks);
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
    blocks[count][0] = sizeof block_a - 1;
    memcpy(blocks[count++] + 1, block_a, sizeof block_a - 1);
    if (bonus) {
      blocks[count][0] = sizeof block_b - 1;
      memcpy(blocks[count++] + 1, block_b, sizeof block_b - 1);
    }

#ifdef FLOOR_LOCKS
    const int base_lock = open(base, O_RDONLY | O_DIRECTORY);
    if (base_lock < 0 || flock(base_lock, LOCK_EX) != 0) return 1;
#endif
    struct stat ptr_size, idx_size, dat_size;
    if (stat(ptr_path, &ptr_size) != 0) ptr_size.st_size = 0;
    if (stat(idx_path, &idx_size) != 0) idx_size.st_size = 0;
    if (stat(dat_path, &dat_size) != 0) dat_size.st_size = 0;
    const uint32_t number = (uint32_t)(idx_size.st_size / INDEX + 1);

    uint8_t header[HEADER] = {0};
    char stamp[32];
    put_counted(header + 0, 17, stamp, date_stamp(stamp));
    put_counted(header + 18, 30, from_name, from_length);
    put_counted(header + 49, 30, to_name, to_length);
    put_counted(header + 80, 30, to_name, to_length);
    put_counted(header + 111, 40, subject, subject_length);
    if (flagged) {
      header[152] = 1;
      put_counted(header + 170, 8, (const char *)record + 113, short_length);
    }
    put16(header + 160, (unsigned)(dat_size.st_size / BLOCK));
    put16(header + 162, (unsigned)count);
    put16(header + 164, (unsigned)conference);
    put32(header + 166, number);

    uint8_t index[INDEX];
    put32(index + 0, name_hash(header + 18));
    put32(index + 4, name_hash(header + 49));
    put32(index + 8, number);
    put32(index + 12, number);

    append(ptr_path, header, sizeof header);
    append(idx_path, index, sizeof index);
    for (int i = 0; i < count; ++i) append(dat_path, blocks[i], BLOCK);
    append(dat_path, zero_block, BLOCK);
#ifdef FLOOR_LOCKS
    close(base_lock);
#endif
    if (remove_after) unlink(name);
  }
  return 0;
}
