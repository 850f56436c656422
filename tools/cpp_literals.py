"""C++ literals of exact bytes, for the generators that write C++ source."""


def string_literal(text) -> str:
    """A C++ string literal of the exact bytes of `text` (a str is taken as UTF-8).

    Printable ASCII stands as itself; quotes, backslashes and question marks
    (no trigraph can form) are escaped, and every other byte is a three-digit
    octal escape, so no escape can swallow the character after it."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    out = []
    for b in data:
        c = chr(b)
        if c in '"\\?':
            out.append("\\" + c)
        elif 0x20 <= b < 0x7F:
            out.append(c)
        else:
            out.append("\\%03o" % b)
    return '"' + "".join(out) + '"'


def string_view(text) -> str:
    """A std::string_view of the exact bytes, its length given so that NUL bytes count."""
    data = text.encode("utf-8") if isinstance(text, str) else bytes(text)
    return "std::string_view{%s, %d}" % (string_literal(data), len(data))
