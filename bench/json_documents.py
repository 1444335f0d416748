"""JSON documents in the shapes web services hand out, made here from a seed (nothing is downloaded).

json_documents.py DIR: writes the three documents into DIR. bench/compare.py imports `document_text`.

- "social.json", about 0.6 MB, indented: a search answer of a social-media service, a hundred posts, each with its
  author and entities: objects of 20 to 40 keys, strings of every length (URLs written with "\\/", markup,
  non-ASCII text, escapes), 64-bit identifiers beside their decimal strings, many nulls and Booleans.
- "catalogue.json", about 1.7 MB, indented: an event catalogue, objects keyed by identifiers (thousands of
  distinct keys, most used once), performances with small lists of prices and seat areas, long integers.
- "geo.json", about 2.2 MB: a map outline, pairs of 15-digit longitude and latitude in rings.
"""

import json
import random
import sys

WORDS = ("the", "new", "city", "music", "night", "open", "train", "coffee", "river", "market", "late", "best",
         "again", "today", "photo", "street", "club", "rain", "summer", "world", "école", "café", "Zürich",
         "naïve", "東京", "音楽", "今日", "ありがとう", "сегодня", "музыка", "😀", "🎉")


def sentence(rng, lo, hi):
    return " ".join(rng.choice(WORDS) for _ in range(rng.randint(lo, hi)))


def handle(rng):
    return "".join(rng.choice("abcdefghijklmnopqrstuvwxyz_0123456789") for _ in range(rng.randint(5, 14)))


def colour(rng):
    return "".join(rng.choice("0123456789ABCDEF") for _ in range(6))


def user(rng):
    uid = rng.randrange(10**7, 10**10)
    name = handle(rng)
    url = f"http://t.co/{handle(rng)}" if rng.random() < 0.5 else None
    return {
        "id": uid, "id_str": str(uid), "name": sentence(rng, 1, 3), "screen_name": name,
        "location": sentence(rng, 0, 2), "description": sentence(rng, 0, 18) + ("\n" if rng.random() < 0.2 else ""),
        "url": url,
        "entities": {"url": {"urls": [{"url": url, "expanded_url": f"http://{handle(rng)}.com/", "display_url":
                                       f"{handle(rng)}.com", "indices": [0, 22]}] if url else []},
                     "description": {"urls": []}},
        "protected": False, "followers_count": rng.randrange(10**5), "friends_count": rng.randrange(10**4),
        "listed_count": rng.randrange(100), "created_at": "Sun Jul 29 10:13:01 +0000 2012",
        "favourites_count": rng.randrange(10**4), "utc_offset": rng.choice([None, 32400, -18000]),
        "time_zone": rng.choice([None, "Tokyo", "Eastern Time (US & Canada)"]), "geo_enabled": rng.random() < 0.3,
        "verified": False, "statuses_count": rng.randrange(10**5), "lang": rng.choice(["ja", "en", "es"]),
        "contributors_enabled": False, "is_translator": False, "is_translation_enabled": False,
        "profile_background_color": colour(rng),
        "profile_background_image_url": f"http://a0.twimg.com/profile_background_images/{uid}/{handle(rng)}.jpeg",
        "profile_background_image_url_https":
            f"https://si0.twimg.com/profile_background_images/{uid}/{handle(rng)}.jpeg",
        "profile_background_tile": rng.random() < 0.5,
        "profile_image_url": f"http://a0.twimg.com/profile_images/{uid}/{handle(rng)}_normal.png",
        "profile_image_url_https": f"https://si0.twimg.com/profile_images/{uid}/{handle(rng)}_normal.png",
        "profile_link_color": colour(rng), "profile_sidebar_border_color": colour(rng),
        "profile_sidebar_fill_color": colour(rng), "profile_text_color": colour(rng),
        "profile_use_background_image": True, "default_profile": rng.random() < 0.5,
        "default_profile_image": False, "following": False, "follow_request_sent": False, "notifications": False,
    }


def post(rng, nested=True):
    pid = rng.randrange(10**17, 10**18)
    mentions = [{"screen_name": handle(rng), "name": sentence(rng, 1, 2), "id": (m := rng.randrange(10**9)),
                 "id_str": str(m), "indices": [rng.randrange(40), rng.randrange(40, 80)]}
                for _ in range(rng.randint(0, 3))]
    tags = [{"text": rng.choice(WORDS), "indices": [rng.randrange(60), rng.randrange(60, 140)]}
            for _ in range(rng.randint(0, 2))]
    reply = rng.randrange(10**17, 10**18) if rng.random() < 0.3 else None
    p = {
        "metadata": {"result_type": "recent", "iso_language_code": rng.choice(["ja", "en", "es"])},
        "created_at": "Sun Aug 31 00:29:15 +0000 2014", "id": pid, "id_str": str(pid),
        "text": ("@" + handle(rng) + " " if mentions else "") + sentence(rng, 4, 24)
                + (' "quoted"' if rng.random() < 0.2 else "") + ("\n" if rng.random() < 0.2 else ""),
        "source": '<a href="http://twitter.com/download/iphone" rel="nofollow">Twitter for iPhone</a>',
        "truncated": False, "in_reply_to_status_id": reply, "in_reply_to_status_id_str": str(reply) if reply else None,
        "in_reply_to_user_id": None, "in_reply_to_user_id_str": None,
        "in_reply_to_screen_name": handle(rng) if reply else None, "user": user(rng),
        "geo": None, "coordinates": None, "place": None, "contributors": None,
        "retweet_count": rng.randrange(1000), "favorite_count": rng.randrange(1000),
        "entities": {"hashtags": tags, "symbols": [], "urls": [], "user_mentions": mentions},
        "favorited": False, "retweeted": False, "lang": rng.choice(["ja", "en", "es"]),
    }
    if nested and rng.random() < 0.3:
        p["retweeted_status"] = post(rng, False)
    return p


def social(rng):
    posts = [post(rng) for _ in range(125)]
    meta = {"completed_in": 0.087, "max_id": 505874924095815681, "max_id_str": "505874924095815681",
            "next_results": "?max_id=505874873961308159&q=%E4%B8%80&count=100&include_entities=1",
            "query": "%E4%B8%80", "refresh_url": "?since_id=505874924095815681&q=%E4%B8%80&include_entities=1",
            "count": 100, "since_id": 0, "since_id_str": "0"}
    # Every "/" lies inside a string: written as the escape such services use.
    return json.dumps({"statuses": posts, "search_metadata": meta}, ensure_ascii=False, indent=2).replace("/", "\\/")


def catalogue(rng):
    def ids(n):
        return sorted(rng.sample(range(100_000_000, 999_999_999), n))

    areas, audiences, seats, sub_topics, topics = ids(17), ids(3), ids(64), ids(19), ids(4)
    events = {}
    for e in ids(184):
        events[str(e)] = {"description": None, "id": e,
                          "logo": f"/images/UE0AAAAAC{rng.randrange(10**6)}AAAAZDSVRN" if rng.random() < 0.5 else None,
                          "name": sentence(rng, 1, 6).title(), "subTopicIds": rng.sample(sub_topics, 3),
                          "subjectCode": None, "subtitle": None, "topicIds": rng.sample(topics, 2)}
    event_ids = [int(k) for k in events]
    performances = []
    for p in ids(680):
        cats = rng.sample(seats, rng.randint(1, 4))
        performances.append({
            "eventId": rng.choice(event_ids), "id": p, "logo": None, "name": None,
            "prices": [{"amount": rng.randrange(10, 200) * 1000, "audienceSubCategoryId": rng.choice(audiences),
                        "seatCategoryId": c} for c in cats],
            "seatCategories": [{"areas": [{"areaId": a, "blockIds": []} for a in rng.sample(areas, rng.randint(1, 6))],
                                "seatCategoryId": c} for c in cats],
            "seatMapImage": None, "start": 1372701600000 + rng.randrange(10**10), "venueCode": "PLEYEL_PLEYEL",
        })
    doc = {
        "areaNames": {str(a): sentence(rng, 1, 3) for a in areas},
        "audienceSubCategoryNames": {str(a): sentence(rng, 1, 2) for a in audiences},
        "blockNames": {}, "events": events, "performances": performances,
        "seatCategoryNames": {str(s): sentence(rng, 1, 3) for s in seats},
        "subTopicNames": {str(s): sentence(rng, 1, 2) for s in sub_topics}, "subjectNames": {},
        "topicNames": {str(t): sentence(rng, 1, 2) for t in topics},
        "topicSubTopics": {str(t): rng.sample(sub_topics, 5) for t in topics},
        "venueNames": {"PLEYEL_PLEYEL": "Salle Pleyel"},
    }
    return json.dumps(doc, ensure_ascii=False, indent=4)


def geo(rng):
    rings = []
    for _ in range(540):
        lon, lat = rng.uniform(-140, -55), rng.uniform(42, 80)
        ring = []
        for _ in range(rng.randint(50, 180)):
            lon += rng.uniform(-0.05, 0.05)
            lat += rng.uniform(-0.05, 0.05)
            ring.append([round(lon, 12), round(lat, 12)])
        ring.append(ring[0])
        rings.append(ring)
    doc = {"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"name": "Outline"},
                                                      "geometry": {"type": "Polygon", "coordinates": rings}}]}
    return json.dumps(doc, separators=(",", ":"))


SHAPES = {"social.json": social, "catalogue.json": catalogue, "geo.json": geo}


def document_text(name):
    """The text of one document, the same on every call."""
    return SHAPES[name](random.Random(name))


if __name__ == "__main__":
    import os

    for name in SHAPES:
        with open(os.path.join(sys.argv[1], name), "w", encoding="utf-8") as f:
            f.write(document_text(name))
