"""Array parts (the module's `parts()`) as plain Python values, for tests."""


def plain(p):
    """Array parts as plain Python: texts as str, records as dict, arrays as flat lists."""
    if not isinstance(p, dict):
        return p
    if "atom" in p:
        return plain(p["atom"])
    data = [plain(x) for x in p["data"]]
    keys = p.get("axis_keys")
    if keys and keys[0] is not None:
        return dict(zip(keys[0], data))
    if len(p["shape"]) == 1 and (data and all(isinstance(x, str) and len(x) == 1 for x in data)
                                 or not data and p.get("prototype") == " "):
        return "".join(data)
    return data
