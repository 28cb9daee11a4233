/* The per-record floor: the least a run must do when, as veldrix did before a run
 * became one transaction, each message is posted on its own and each of its records
 * gets its own open, write and close. A second yardstick beside floor-commit.c; both
 * write the same base bytes as veldrix. Per message:
 *   open, read, close      the message file, read once
 *   open, flock, close     the message directory's lock, from measuring the sizes to
 *                          the last append
 *   stat x 3               .IDX and .DAT sizes give the number and the first block;
 *                          the .PTR size is what a failed post would cut back to
 *   open, write, close     for each of the N + 3 records (header, index, N blocks and
 *                          the zero block), as the host expects
 *   unlink                 the message file, once it is posted
 * and per run the lock on the run's folder and the board's three files. Nothing is synced.
 */
#include "floor.h"

static void append(const char *path, const void *bytes, size_t size) {
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0666);
  if (fd < 0 || write(fd, bytes, size) != (ssize_t)size || close(fd) != 0) fail(path);
}

static off_t size_of(const char *path) {
  struct stat info;
  return stat(path, &info) == 0 ? info.st_size : 0;
}

int main(void) {
  make_crc_table();
  lock_folder(".");
  struct board board;
  read_board(&board);

  for (int n = 1; n <= LAST_MESSAGE_FILE; ++n) {
    char name[16], file[MESSAGE_FILE_ROOM];
    snprintf(name, sizeof name, "SDMSG.%d", n);
    const ssize_t got = slurp(name, file, sizeof file);
    if (got < 0) break;
    struct message message;
    read_message(file, (size_t)got, board.bonus, &message);

    const int base_lock = lock_folder(board.base);
    size_of(board.ptr_path);
    const off_t idx_size = size_of(board.idx_path), dat_size = size_of(board.dat_path);
    char stamp[STAMP_ROOM];
    uint8_t header[HEADER], index[INDEX];
    encode_records(&board, &message, stamp, date_stamp(stamp), (uint32_t)(dat_size / BLOCK),
                   (uint32_t)(idx_size / INDEX + 1), header, index);

    append(board.ptr_path, header, sizeof header);
    append(board.idx_path, index, sizeof index);
    for (int i = 0; i < message.count; ++i) append(board.dat_path, message.blocks[i], BLOCK);
    append(board.dat_path, zero_block, BLOCK);
    close(base_lock);
    if (board.remove_after) unlink(name);
  }
  return 0;
}
