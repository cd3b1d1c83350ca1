"""The server's preference table (ServerPrefTable.h) as the host tests read
it, so that a row added there joins their generated rows by itself."""
import re


def table_rows(path, listeners):
    """The way-in rows of the server's preference table: (name, type, form,
    max, way in, way-in minimum), "<listener>" rows once per prefix of
    `listeners`."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    text = text[text.index("kServerPrefs[] = {"):]
    text = text[:text.index("};")]
    text = re.sub(r"//[^\n]*", "", text)
    numbers = {"kInt32Max": 2**31 - 1, "kStops": None}
    rows = []
    for body in re.findall(r'\{("[^"]*"[^{}]*)\}', text):
        fields = [field.strip() for field in body.split(",")]
        name, kind, form = fields[0].strip('"'), fields[1].split("::")[1], fields[2].split("::")[1]
        number = [eval(f, {}, numbers) for f in fields[3:5]] + [0, 0]  # pylint: disable=eval-used
        way_in = fields[5].split("::")[1] if len(fields) > 5 else "No"
        way_in_min = eval(fields[6], {}, numbers) if len(fields) > 6 else 0  # pylint: disable=eval-used
        if way_in in ("No", "Unsettable"):
            continue
        for listener in (listeners if name.startswith("<listener>") else ("",)):
            rows.append((name.replace("<listener>", listener), kind, form, number[1], way_in,
                         way_in_min))
    return rows
