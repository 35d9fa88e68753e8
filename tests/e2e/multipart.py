"""A strict reader of multipart/form-data bodies as the service sends them.

PHP's parser is lenient and keeps only the last of two fields with one name;
the wire-layout tests read the raw body with this instead, part by part.
"""

import re

CRLF = b"\r\n"


class Part:
    def __init__(self, header_lines, data):
        self.header_lines = header_lines  # list of str, in order
        self.data = data  # bytes

    @property
    def disposition(self):
        return self.header_lines[0] if self.header_lines else ""

    @property
    def name(self):
        match = re.search(r'; name="([^"]*)"', self.disposition)
        return match.group(1) if match else None

    @property
    def filename(self):
        match = re.search(r'; filename="([^"]*)"', self.disposition)
        return match.group(1) if match else None

    def __repr__(self):
        return f"Part({self.header_lines!r}, {self.data[:60]!r})"


class LayoutError(AssertionError):
    pass


def split_parts(body, boundary):
    """Splits body into parts; raises LayoutError on any deviation from
    "--B" CRLF part CRLF ... "--B--" CRLF with nothing before or after."""
    delimiter = b"--" + boundary.encode("latin-1")
    closing = delimiter + b"--" + CRLF
    if not body.endswith(closing):
        raise LayoutError(f"body does not end with the closing delimiter: {body[-80:]!r}")
    inner = body[: -len(closing)]
    if inner == b"":
        return []
    if not inner.startswith(delimiter + CRLF):
        raise LayoutError(f"body does not start with the delimiter: {body[:80]!r}")
    if not inner.endswith(CRLF):
        raise LayoutError("last part does not end with CR LF")
    chunks = (CRLF + inner[: -len(CRLF)]).split(CRLF + delimiter + CRLF)
    if chunks[0] != b"":
        raise LayoutError(f"preamble before the first part: {chunks[0][:80]!r}")
    return [_parse_part(chunk) for chunk in chunks[1:]]


def _parse_part(chunk):
    head, sep, data = chunk.partition(CRLF + CRLF)
    if not sep:
        raise LayoutError(f"part without the empty line after its headers: {chunk[:80]!r}")
    return Part(head.decode("latin-1").split("\r\n"), data)
