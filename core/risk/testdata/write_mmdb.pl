#!/usr/bin/perl
# Writes a small MaxMind DB file for the location database tests.
#   write_mmdb.pl SPEC.json OUT.mmdb
# SPEC: {"database_type": "...", "ip_version": 4 or 6, "build_epoch": N,
#        "networks": [{"network": "CIDR", "data": {...}}, ...]}
# Values take the types the city and ASN databases use: names and codes are texts,
# coordinates doubles, the AS number an unsigned 32-bit integer.
use strict;
use warnings;
use JSON::PP;
use MaxMind::DB::Writer::Tree;

my ($spec_path, $out_path) = @ARGV;
die "usage: write_mmdb.pl SPEC.json OUT.mmdb\n" unless defined $out_path;

open(my $in, '<:raw', $spec_path) or die "cannot read $spec_path: $!\n";
my $spec = JSON::PP->new->utf8->decode(do { local $/; <$in> });
close($in);

my %types = (
    country                        => 'map',
    city                           => 'map',
    location                       => 'map',
    names                          => 'map',
    subdivisions                   => [ 'array', 'map' ],
    latitude                       => 'double',
    longitude                      => 'double',
    autonomous_system_number       => 'uint32',
);

my $tree = MaxMind::DB::Writer::Tree->new(
    ip_version               => $spec->{ip_version} // 6,
    record_size              => 28,
    database_type            => $spec->{database_type},
    languages                => [ 'en', 'zh-CN' ],
    description              => { en => 'Velk test fixture' },
    remove_reserved_networks => 0,
    map_key_type_callback    => sub { $types{ $_[0] } // 'utf8_string' },
);
$tree->_set_build_epoch($spec->{build_epoch}) if defined $spec->{build_epoch};
for my $entry (@{ $spec->{networks} }) {
    $tree->insert_network($entry->{network}, $entry->{data});
}
open(my $out, '>:raw', $out_path) or die "cannot write $out_path: $!\n";
$tree->write_tree($out);
close($out) or die "cannot close $out_path: $!\n";
