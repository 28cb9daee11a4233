#!/usr/bin/perl
# The code (T) and data (D) each object file puts into a DOS program, from the linker's
# map (NAME.map in the build folder), largest first, with the totals: what to look at
# when the code segment nears its budget.
#   map_sizes.pl NAME.map
use strict;
use warnings;
my $on = 0;
my %s;
my $pending = 0;
my $sec;
sub add { my ($section,$size,$file)=@_; my $k = $section =~ /^\.text|^\.startup/ ? 'T' : 'D'; $s{$k}{$file}+=hex($size); }
while (<>) {
  $on=1 if /^Linker script and memory map/;
  next unless $on;
  if (/^ (\.\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)/) { my @c=($1,$3,$4); add(@c); $pending=0; next }
  if (/^ (\.\S+)$/) { $pending=1; $sec=$1; next }
  if ($pending && /^\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)\s+(\S+)/) { my @c=($sec,$2,$3); add(@c) }
  $pending=0;
}
for my $k ('T','D') { my $t=0; for (sort {$s{$k}{$b}<=>$s{$k}{$a}} keys %{$s{$k}}) { $t+=$s{$k}{$_}; (my $n=$_)=~s|CMakeFiles/[^/]*/||; printf "%s %7d %s\n",$k,$s{$k}{$_},$n } printf "%s total %d\n",$k,$t }
