-- A fixed SQL script for the allocation recorder: tables filled, indexed, joined,
-- grouped and updated in one in-memory database.
CREATE TABLE customer(id INTEGER PRIMARY KEY, name TEXT, city TEXT);
CREATE TABLE orders(id INTEGER PRIMARY KEY, customer INTEGER, amount REAL, note TEXT);
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)
INSERT INTO customer SELECT i, 'customer ' || i, 'city ' || (i % 97) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 30000)
INSERT INTO orders SELECT i, 1 + (i * 7919) % 4000, (i * 31 % 1000) / 10.0, printf('note %d %s', i, hex(randomblob(8) IS NULL)) FROM n;
CREATE INDEX orders_customer ON orders(customer);
CREATE INDEX customer_city ON customer(city);
SELECT city, count(*), sum(amount) FROM customer JOIN orders ON orders.customer = customer.id GROUP BY city ORDER BY 3 DESC LIMIT 5;
UPDATE orders SET note = note || ' checked' WHERE amount > 50;
SELECT name, group_concat(note, ';') FROM customer JOIN orders ON orders.customer = customer.id WHERE customer.id % 400 = 0 GROUP BY name;
DELETE FROM orders WHERE id % 3 = 0;
SELECT count(*), avg(amount) FROM orders;
SELECT c.city, o.amount FROM customer c JOIN orders o ON o.customer = c.id ORDER BY o.amount DESC, o.id LIMIT 20;
