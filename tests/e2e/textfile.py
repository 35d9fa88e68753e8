"""Reading files that a peer or the service may not have written yet."""


def read_bytes(path):
    """The file's bytes; empty when it does not exist (yet)."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return b""


def read_text(path):
    """The file as text, undecodable bytes replaced."""
    return read_bytes(path).decode("utf-8", "replace")
