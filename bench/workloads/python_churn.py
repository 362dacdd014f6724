# Dict, list and JSON churn for the allocation recorder (run with PYTHONMALLOC=malloc,
# so that every object comes from the C heap): records built, indexed, serialised,
# parsed back and dropped, generation after generation.
import json
import random

rng = random.Random(7)
kept = []
for generation in range(8):
    records = []
    for i in range(600):
        record = {
            "id": generation * 1000 + i,
            "name": "item-%d-%d" % (generation, rng.randrange(100000)),
            "tags": [rng.choice("abcdefgh") * rng.randrange(1, 12) for _ in range(rng.randrange(1, 6))],
            "score": rng.random(),
            "nested": {"x": rng.randrange(1000), "y": [rng.random() for _ in range(rng.randrange(0, 8))]},
        }
        records.append(record)
    index = {r["name"]: r for r in records}
    text = json.dumps(records)
    parsed = json.loads(text)
    merged = sorted(parsed, key=lambda r: r["score"])[: len(parsed) // 3]
    kept.append({r["id"]: r["tags"] for r in merged})
    if len(kept) > 5:
        kept.pop(0)
    del records, index, text, parsed, merged
print(sum(len(k) for k in kept))
