#!/usr/bin/python3
"""An SMTP sink for the report-mail tests: a plain port (AUTH offered even without TLS, so that
only the client can be the one that refuses), a port that requires STARTTLS and an implicit-TLS
port. AUTH PLAIN and LOGIN succeed for one user. Every message is written to MAIL_DIR as
<n>.eml with <n>.json beside it (envelope, port kind, AUTH login and whether AUTH came over
TLS); every AUTH attempt, good or bad, as auth-<n>.json. Files appear whole (rename)."""
import asyncio
import itertools
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

plain_port, starttls_port, tls_port, cert, key, mail_dir, user, password = sys.argv[1:9]
counter = itertools.count(1)


def write_whole(name, data):
    path = os.path.join(mail_dir, name)
    with open(path + '.tmp', 'wb') as f:
        f.write(data)
    os.rename(path + '.tmp', path)


def over_tls(kind, session):
    return kind == 'implicit' or session.ssl is not None


def make_authenticator(kind):
    def authenticate(server, session, envelope, mechanism, auth_data):
        login = auth_data.login.decode('utf-8', 'replace')
        good = login == user and auth_data.password.decode('utf-8', 'replace') == password
        record = {'port': kind, 'mechanism': mechanism, 'login': login, 'success': good,
                  'over_tls': over_tls(kind, session)}
        write_whole('auth-%d.json' % next(counter), json.dumps(record).encode())
        if good:
            session.sink_login = login
        return AuthResult(success=good, handled=False)
    return authenticate


class Handler:
    def __init__(self, kind):
        self.kind = kind

    async def handle_DATA(self, server, session, envelope):
        n = next(counter)
        write_whole('%d.eml' % n, envelope.original_content or envelope.content)
        login = getattr(session, 'sink_login', None)
        record = {'port': self.kind, 'mail_from': envelope.mail_from,
                  'rcpt_tos': envelope.rcpt_tos, 'auth_login': login,
                  'auth_over_tls': login is not None and over_tls(self.kind, session),
                  'tls': over_tls(self.kind, session), 'message_file': '%d.eml' % n}
        write_whole('%d.json' % n, json.dumps(record).encode())
        return '250 Message accepted for delivery'


def main():
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)

    def factory(kind, **options):
        return lambda: SMTP(Handler(kind), hostname='localhost',
                            authenticator=make_authenticator(kind), **options)

    servers = [
        loop.create_server(factory('plain', auth_require_tls=False), '127.0.0.1',
                           int(plain_port)),
        loop.create_server(factory('starttls', tls_context=context, require_starttls=True),
                           '127.0.0.1', int(starttls_port)),
        # aiosmtpd cannot see the TLS wrapper of an implicit-TLS listener.
        loop.create_server(factory('implicit', auth_require_tls=False), '127.0.0.1',
                           int(tls_port), ssl=context),
    ]
    for server in servers:
        loop.run_until_complete(server)
    loop.run_forever()


if __name__ == '__main__':
    main()
