#!/usr/bin/env perl
# Mutation round (scripts/mutate/README.md): applies each one-line fault of
# mutations.txt alone to a scratch copy of the tree, builds one leg there and
# runs the tests the entry names; a fault is caught when a test fails. Never
# touches the working tree. With --check it only reads the list: every entry
# complete and its snippet found exactly once in its file (the ctest
# mutation_list_current).
use strict;
use warnings;
use File::Basename qw(dirname);
use File::Compare qw(compare);
use File::Copy qw(copy);
use File::Path qw(make_path);
use Getopt::Long qw(GetOptions);
use POSIX qw(WNOHANG);

my $here = dirname(__FILE__);
my $root = "$here/../..";
my $list = "$here/mutations.txt";
my %areas = map { $_ => 1 }
    qw(host sem-host validator dsp-session fp-env pin-buffers audio-exit validator-groups catalogue-checks crash-hang
       se-add-module process);
my @fields = qw(id area file find replace tests);

# The list: records of "key: value" lines, one record per mutation, ended
# by a blank line. "find" and "replace" take the rest of their line as it is.
sub read_list {
    my ($path) = @_;
    open(my $fh, '<', $path) or die "$path: $!\n";
    my (@records, %r, @errors);
    my $line_no = 0;
    my $finish = sub {
        return unless %r;
        for my $f (@fields) { push @errors, "$path: entry at line $r{line}: no '$f:'" unless exists $r{$f} }
        push @records, {%r};
        %r = ();
    };
    while (my $line = <$fh>) {
        ++$line_no;
        chomp $line;
        next if $line =~ /^#/;
        if ($line =~ /^\s*$/) { $finish->(); next }
        if ($line =~ /^(\w+): ?(.*)$/ && grep { $_ eq $1 } @fields) {
            $r{line} //= $line_no;
            push @errors, "$path:$line_no: '$1:' given twice" if exists $r{$1};
            $r{$1} = $2;
        } else {
            push @errors, "$path:$line_no: not a 'key: value' line of a known key";
        }
    }
    $finish->();
    return (\@records, \@errors);
}

sub slurp {
    my ($path) = @_;
    open(my $fh, '<', $path) or return undef;
    local $/;
    return scalar <$fh>;
}

sub occurrences {
    my ($text, $find) = @_;
    my $n = () = $text =~ /\Q$find\E/g;
    return $n;
}

# What is wrong with the list, one line each (empty: nothing).
sub check_list {
    my ($records, $errors, $tree) = @_;
    my @problems = @$errors;
    my %ids;
    for my $r (@$records) {
        my $at = "$list: entry '" . ($r->{id} // '?') . "' (line $r->{line})";
        next unless defined $r->{id} && defined $r->{file} && defined $r->{find} && defined $r->{replace};
        push @problems, "$at: the id is given twice" if $ids{$r->{id}}++;
        push @problems, "$at: area '$r->{area}' is not one of: " . join(' ', sort keys %areas)
            unless defined $r->{area} && $areas{$r->{area}};
        push @problems, "$at: the replacement is the snippet itself" if $r->{find} eq $r->{replace};
        push @problems, "$at: an empty snippet" if $r->{find} eq '';
        my $text = slurp("$tree/$r->{file}");
        if (!defined $text) {
            push @problems, "$at: no file $r->{file}";
            next;
        }
        my $n = occurrences($text, $r->{find});
        push @problems, "$at: the snippet occurs $n times in $r->{file}, not once (gone stale?): $r->{find}" if $n != 1;
    }
    return @problems;
}

my ($check, $jobs, $leg, $only, $work, $keep_going) = (0, 2, 'linux-i386', '', '', 0);
my $build_jobs;
GetOptions('check' => \$check, 'jobs=i' => \$jobs, 'build-jobs=i' => \$build_jobs, 'leg=s' => \$leg,
           'only=s' => \$only, 'work=s' => \$work)
    or die "usage: $0 [--check] [--jobs N] [--build-jobs N] [--leg PRESET] [--only REGEX] [--work DIR]\n";
$build_jobs //= int(6 / ($jobs || 1)) || 1;
$work ||= ($ENV{TMPDIR} // '/tmp') . "/sem-mutate";

my ($records, $errors) = read_list($list);
my @problems = check_list($records, $errors, $root);
if ($check) {
    print "$_\n" for @problems;
    print scalar(@$records) . " mutations listed, " . (@problems ? scalar(@problems) . " problems" : "every snippet found once") . "\n";
    exit(@problems ? 1 : 0);
}
die join("\n", @problems) . "\n" if @problems;
die "the linux-i386 and native legs only: win32 needs a Wine session\n" if $leg eq 'win32';

my @chosen = grep { $_->{id} =~ /$only/ || $_->{area} =~ /^$only$/ } @$records;
@chosen = @$records if $only eq '';
die "no mutation matches '$only'\n" unless @chosen;

# The files of the tree as git sees them: tracked and new, not ignored.
chomp(my @files = `git -C '$root' ls-files -co --exclude-standard`);
die "git ls-files failed\n" if $? != 0;

sub run_logged {
    my ($log, @cmd) = @_;
    my $pid = fork();
    die "fork: $!\n" unless defined $pid;
    if ($pid == 0) {
        open(STDOUT, '>>', $log) or die;
        open(STDERR, '>&', \*STDOUT) or die;
        open(STDIN, '<', '/dev/null') or die;
        exec(@cmd) or exit 127;
    }
    waitpid($pid, 0);
    return $? >> 8;
}

# A copy of the tree in $dir, brought up to the working tree's files (a
# changed file is copied with a new time stamp, so make rebuilds it).
sub sync_copy {
    my ($dir) = @_;
    for my $f (@files) {
        my ($from, $to) = ("$root/$f", "$dir/$f");
        next unless -f $from;
        next if -f $to && compare($from, $to) == 0;
        make_path(dirname($to));
        unlink $to;
        copy($from, $to) or die "copy $f: $!\n";
        chmod((stat $from)[2] & 07777, $to);
    }
}

sub worker {
    my ($slot, @mine) = @_;
    my $dir = "$work/slot$slot";
    my $log = "$work/slot$slot.log";
    unlink $log;
    make_path($dir);
    sync_copy($dir);
    my $bdir = "$dir/build/$leg";
    if (!-f "$bdir/CMakeCache.txt") {
        run_logged($log, 'cmake', '-S', $dir, '--preset', $leg) == 0 or die "slot $slot: configure failed ($log)\n";
    }
    run_logged($log, 'cmake', '--build', $bdir, "-j$build_jobs") == 0 or die "slot $slot: the unmutated tree does not build ($log)\n";
    open(my $out, '>', "$work/slot$slot.tsv") or die;
    for my $r (@mine) {
        my $target = "$dir/$r->{file}";
        my $text = slurp($target);
        (my $mutated = $text) =~ s/\Q$r->{find}\E/$r->{replace}/;
        unlink $target;
        open(my $fh, '>', $target) or die;
        print $fh $mutated;
        close $fh;
        my $mlog = "$work/$r->{id}.log";
        unlink $mlog;
        my $verdict;
        if (run_logged($mlog, 'cmake', '--build', $bdir, "-j$build_jobs") != 0) {
            $verdict = 'no-build';
        } else {
            my @tests = split ' ', $r->{tests};
            my $rc = run_logged($mlog, 'ctest', '--test-dir', $bdir, "-j$build_jobs", '--timeout', '240', @tests);
            $verdict = $rc == 0 ? 'survived' : 'caught';
        }
        # The copy's own text back (the working tree may have moved on since the copy was made).
        unlink $target;
        open($fh, '>', $target) or die;
        print $fh $text;
        close $fh;
        print $out "$r->{id}\t$r->{area}\t$verdict\n";
        printf STDERR "%-36s %-10s %s\n", $r->{id}, $r->{area}, $verdict;
    }
    close $out;
    # The tree as it was, built, for the next round.
    run_logged($log, 'cmake', '--build', $bdir, "-j$build_jobs");
    exit 0;
}

make_path($work);
my %pids;
for my $slot (0 .. $jobs - 1) {
    my @mine = @chosen[grep { $_ % $jobs == $slot } 0 .. $#chosen];
    next unless @mine;
    my $pid = fork();
    die "fork: $!\n" unless defined $pid;
    if ($pid == 0) { worker($slot, @mine) }
    $pids{$pid} = $slot;
}
my $failed = 0;
while (%pids) {
    my $pid = waitpid(-1, 0);
    last if $pid < 0;
    $failed = 1 if $? != 0;
    delete $pids{$pid};
}
die "a worker failed (see $work/slot*.log)\n" if $failed;

my (%caught, %total, @survivors, @unbuilt);
for my $slot (0 .. $jobs - 1) {
    open(my $in, '<', "$work/slot$slot.tsv") or next;
    while (<$in>) {
        chomp;
        my ($id, $area, $verdict) = split /\t/;
        if ($verdict eq 'no-build') { push @unbuilt, $id; next }
        $total{$area}++;
        if ($verdict eq 'caught') { $caught{$area}++ } else { push @survivors, "$area\t$id" }
    }
}
print "\narea        caught / applied\n";
for my $area (sort keys %total) {
    my $c = $caught{$area} // 0;
    printf "%-11s %3d / %-3d  %3.0f%%\n", $area, $c, $total{$area}, 100 * $c / $total{$area};
}
print "survived:\n", map { "  $_\n" } sort @survivors if @survivors;
print "did not build (not counted): @unbuilt\n" if @unbuilt;
print "logs: $work/ID.log\n";
