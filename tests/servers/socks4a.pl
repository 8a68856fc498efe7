#!/usr/bin/perl
# A SOCKS4/4a proxy on 127.0.0.1: the proxy resolves the names that 4a clients send.
# Usage: socks4a.pl PORT. Each request is logged as "CONNECT host:port" on standard output.
use strict;
use warnings;
use IO::Select;
use IO::Socket::INET;
use IO::Socket::Socks qw(:constants);
use POSIX ();

$| = 1;
$SIG{CHLD} = 'IGNORE';
my $port = shift or die "usage: socks4a.pl PORT\n";
my $server = IO::Socket::Socks->new(
  SocksVersion => 4, SocksResolve => 1, ProxyAddr => '127.0.0.1', ProxyPort => $port,
  Listen => 64, ReuseAddr => 1) or die "cannot listen: $IO::Socket::Socks::SOCKS_ERROR\n";

sub relay {
  my ($a, $b) = @_;
  my $select = IO::Select->new($a, $b);
  while (my @ready = $select->can_read) {
    for my $from (@ready) {
      my $to = $from == $a ? $b : $a;
      my $n = sysread($from, my $buffer, 65536);
      return unless $n;
      my $off = 0;
      while ($off < $n) {
        my $w = syswrite($to, $buffer, $n - $off, $off);
        return unless defined $w;
        $off += $w;
      }
    }
  }
}

while (1) {
  my $client = $server->accept() or next;
  my $pid = fork();
  next if !defined $pid;
  if ($pid) { $client->close; next; }
  $server->close;
  my ($command, $host, $dport) = @{$client->command()};
  print "CONNECT $host:$dport\n";
  my $target = $command == CMD_CONNECT
    ? IO::Socket::INET->new(PeerAddr => $host, PeerPort => $dport, Proto => 'tcp') : undef;
  unless ($target) {
    $client->command_reply(REQUEST_FAILED, '0.0.0.0', 0);
    POSIX::_exit(0);
  }
  $client->command_reply(REQUEST_GRANTED, $target->sockhost, $target->sockport);
  relay($client, $target);
  POSIX::_exit(0);
}
