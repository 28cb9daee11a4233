#!/usr/bin/perl
# Writes a DOS .EXE from the linked program: its load module (objcopy's flat image of
# the code and data segments) behind an MZ header without relocations. The code runs
# at CS = the load segment, the stack at SS = the data segment; DOS gives the program
# exactly the memory up to the data segment's end, so that the rest stays free for
# what it allocates itself and for the programs it starts (start.asm cuts the block to
# that end as well, for a loader that gives more).
#   mz_exe.pl NM IMAGE ELF OUTPUT  (NM: the nm program that reads ELF)
use strict;
use warnings;

my ($nm, $image_path, $elf_path, $output_path) = @ARGV;
die "usage: mz_exe.pl NM IMAGE ELF OUTPUT\n" unless defined $output_path;

my %symbol;
open(my $symbols, '-|', $nm, $elf_path) or die "mz_exe.pl: cannot run $nm: $!\n";
while (<$symbols>) {
  $symbol{$2} = hex($1) if /^([0-9a-fA-F]+) \w (\S+)$/;
}
close($symbols) or die "mz_exe.pl: $nm failed\n";
for my $name (qw(_start __data_load __stack_top __bss_end)) {
  die "mz_exe.pl: $elf_path has no symbol $name\n" unless exists $symbol{$name};
}

open(my $in, '<:raw', $image_path) or die "mz_exe.pl: $image_path: $!\n";
my $image = do { local $/; <$in> };
close($in);
# The image ends with the initialised data; the zeroed data past it need not be stored.
my $data_segment = $symbol{__data_load} / 16;
die "mz_exe.pl: the code segment passes 64 KB\n" if $symbol{__data_load} > 0x10000;
$image .= "\0" x ((16 - length($image) % 16) % 16);

my $header_paragraphs = 2;
my $file_size = $header_paragraphs * 16 + length($image);
my $load_paragraphs = length($image) / 16;
my $needed_paragraphs = $data_segment + 0x1000 - $load_paragraphs;
my $header = pack('a2 v13', 'MZ',
  $file_size % 512,            # bytes in the last page
  int(($file_size + 511) / 512),
  0,                           # relocations
  $header_paragraphs,
  $needed_paragraphs,          # least memory beyond the image, in paragraphs
  $needed_paragraphs,          # and the most
  $data_segment,               # SS, relative to the load segment
  $symbol{__stack_top},        # SP
  0,                           # checksum, which DOS does not check
  $symbol{_start},             # IP
  0,                           # CS
  0x1C,                        # where relocations would start
  0);                          # overlay number
$header .= "\0" x ($header_paragraphs * 16 - length($header));

open(my $out, '>:raw', $output_path) or die "mz_exe.pl: $output_path: $!\n";
print $out $header, $image or die "mz_exe.pl: $output_path: $!\n";
close($out) or die "mz_exe.pl: $output_path: $!\n";
