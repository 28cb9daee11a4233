#!/usr/bin/perl
# The code (T) and data (D) that a DOS program holds, from ld.lld's map (NAME.map in the
# build folder), largest first, with the totals: what to look at when the code segment
# nears its budget. The whole program is optimised at the link, so the code is counted
# per function (demangle with c++filt); --files counts it per object file instead, which
# means something only for a build without -flto.
#   map_sizes.pl [--files] NAME.map
use strict;
use warnings;
my $by_file = @ARGV && $ARGV[0] eq '--files' ? shift @ARGV : 0;
my %sizes;
while (<>) {
  # VMA LMA Size Align Out/In: an input section is "file:(section)".
  next unless /^\s+[0-9a-f]+\s+[0-9a-f]+\s+([0-9a-f]+)\s+\d+\s+(\S+):\((\.\S+?)\)$/;
  my ($size, $file, $section) = (hex($1), $2, $3);
  next if $file eq '<internal>' || $section =~ /^\.(symtab|strtab|shstrtab|comment)/;
  my $kind = $section =~ /^\.(text|startup)/ ? 'T' : 'D';
  (my $name = $section) =~ s/^\.(text|rodata|data|bss)\.?//;
  my $key = $by_file ? $file : ($name eq '' ? $file : $name);
  $key =~ s|CMakeFiles/[^/]*/||;
  $sizes{$kind}{$key} += $size;
}
for my $kind ('T', 'D') {
  my $total = 0;
  for (sort { $sizes{$kind}{$b} <=> $sizes{$kind}{$a} } keys %{ $sizes{$kind} }) {
    $total += $sizes{$kind}{$_};
    printf "%s %7d %s\n", $kind, $sizes{$kind}{$_}, $_;
  }
  printf "%s total %d\n", $kind, $total;
}
