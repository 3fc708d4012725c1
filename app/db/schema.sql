-- Run in full at every start: every statement leaves existing tables and rows alone.
--
-- Amount and quantity columns carry no declared type on purpose: SQLite then keeps each
-- value exactly as written, so a whole quantity stored as 3.0 reads back as 3.0 and one
-- received from the server as the integer 3 reads back as 3.

CREATE TABLE IF NOT EXISTS app_config (
    key   TEXT PRIMARY KEY,
    value TEXT
);

CREATE TABLE IF NOT EXISTS categories (
    id         TEXT PRIMARY KEY,
    name       TEXT NOT NULL COLLATE NOCASE,
    updated_at TEXT NOT NULL,
    dirty      INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS customers (
    id          TEXT PRIMARY KEY,
    name        TEXT NOT NULL COLLATE NOCASE,
    phone       TEXT,
    due_balance NOT NULL,
    updated_at  TEXT NOT NULL,
    dirty       INTEGER NOT NULL
);

-- category_id is not a foreign key: a pulled product may name a category the PC has not
-- received (yet), and that must not stop the pull.
CREATE TABLE IF NOT EXISTS products (
    id                  TEXT PRIMARY KEY,
    category_id         TEXT,
    name                TEXT NOT NULL COLLATE NOCASE,
    barcode             TEXT,
    unit                TEXT NOT NULL,
    cost_price          NOT NULL,
    sell_price          NOT NULL,
    stock_qty           NOT NULL,
    low_stock_threshold NOT NULL,
    is_active           INTEGER NOT NULL,
    updated_at          TEXT NOT NULL,
    dirty               INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sales (
    id             TEXT PRIMARY KEY,
    invoice_no     TEXT NOT NULL,
    customer_id    TEXT REFERENCES customers(id),
    subtotal       NOT NULL,
    discount       NOT NULL,
    tax            NOT NULL,
    total          NOT NULL,
    paid_amount    NOT NULL,
    due_amount     NOT NULL,
    payment_method TEXT NOT NULL,
    status         TEXT NOT NULL,
    sold_at        TEXT NOT NULL,
    synced         INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS sale_items (
    sale_id    TEXT NOT NULL REFERENCES sales(id),
    product_id TEXT NOT NULL REFERENCES products(id),
    qty        NOT NULL,
    unit_price NOT NULL,
    total      NOT NULL
);

CREATE TABLE IF NOT EXISTS stock_movements (
    id         TEXT PRIMARY KEY,
    product_id TEXT NOT NULL REFERENCES products(id),
    type       TEXT NOT NULL,
    qty        NOT NULL,
    reason     TEXT,
    reference  TEXT,
    created_at TEXT NOT NULL,
    synced     INTEGER NOT NULL
);

CREATE TABLE IF NOT EXISTS invoice_counter (
    id          INTEGER PRIMARY KEY,
    next_number INTEGER NOT NULL
);

INSERT OR IGNORE INTO invoice_counter (id, next_number) VALUES (1, 1);

-- Look-ups of the counter, the history and the receipts. Every index costs each write of
-- its table, and a sale writes sales, sale_items, products, stock_movements and customers:
-- only indexes that save more than they cost are kept.
CREATE INDEX IF NOT EXISTS idx_products_barcode ON products (barcode, is_active);
CREATE INDEX IF NOT EXISTS idx_customers_name ON customers (name);
-- The sales list walks this index newest first and tests the invoice number search on
-- the index entry itself, so a search that few sales match does not read every sale row.
-- It replaces the index of sold_at alone that earlier files have.
DROP INDEX IF EXISTS idx_sales_sold_at;
CREATE INDEX IF NOT EXISTS idx_sales_sold_at_invoice ON sales (sold_at, invoice_no);
CREATE INDEX IF NOT EXISTS idx_sale_items_sale_id ON sale_items (sale_id);

-- The sync's listings. Partial indexes hold only the rows still to be pushed, so they stay
-- small however large the tables grow, and a sale touches one small page of each.
CREATE INDEX IF NOT EXISTS idx_products_dirty_only ON products (dirty) WHERE dirty = 1;
CREATE INDEX IF NOT EXISTS idx_customers_dirty_only ON customers (dirty) WHERE dirty = 1;
CREATE INDEX IF NOT EXISTS idx_categories_dirty_only ON categories (dirty) WHERE dirty = 1;
CREATE INDEX IF NOT EXISTS idx_sales_unsynced ON sales (synced, sold_at) WHERE synced = 0;
CREATE INDEX IF NOT EXISTS idx_stock_movements_unsynced ON stock_movements (synced, created_at) WHERE synced = 0;

-- Made by earlier versions and replaced by the ones above, or paying for nothing: the full
-- flag indexes (rewritten on every sale line), stock movements by product and by time (ten
-- scattered pages per sale for listings nothing runs) and products by name (the lists sort
-- what they find; walking the index with a table look-up per product is slower).
DROP INDEX IF EXISTS idx_products_dirty;
DROP INDEX IF EXISTS idx_customers_dirty;
DROP INDEX IF EXISTS idx_categories_dirty;
DROP INDEX IF EXISTS idx_sales_synced;
DROP INDEX IF EXISTS idx_stock_movements_synced;
DROP INDEX IF EXISTS idx_stock_movements_product_id;
DROP INDEX IF EXISTS idx_stock_movements_created_at;
DROP INDEX IF EXISTS idx_products_name;
