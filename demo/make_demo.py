#!/usr/bin/python3
"""Writes demo/DEMO.DBF and demo/DEMO.DBT with python3-dbf: every field type
(C N D L M), Cyrillic and Latin text in code page 866, memos short and long
(several blocks, CR LF lines), blank values, some deleted records, 300 rows.
The output is the same on every run (fixed seed, fixed header date).

    /usr/bin/python3 demo/make_demo.py [OUTDIR]

DEMO.NTX beside them is the index on UPPER(NAME), built by our own tool:
    korvutil index demo/DEMO.DBF demo/DEMO.NTX "UPPER(NAME)"
"""
import datetime
import os
import random
import sys

import dbf

out = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.abspath(__file__))
rows = 300
rng = random.Random(1986)

first_ru = ['Иван', 'Пётр', 'Анна', 'Мария', 'Сергей', 'Ольга', 'Алексей', 'Татьяна', 'Николай',
            'Елена', 'Дмитрий', 'Наталья', 'Юрий', 'Ёлка']
last_ru = ['Иванов', 'Петров', 'Сидоров', 'Кузнецов', 'Смирнов', 'Попов', 'Васильев', 'Соколов',
           'Михайлов', 'Фёдоров', 'Морозов', 'Волков']
first_en = ['John', 'Mary', 'Peter', 'Anna', 'George', 'Linda', 'Oskar', 'Ingrid', 'Paul', 'Eva']
last_en = ['Smith', 'Brown', 'Miller', 'Nowak', 'Larsen', 'Dubois', 'Rossi', 'Novak', 'Klein']
cities = ['Москва', 'Санкт-Петербург', 'Казань', 'Новосибирск', 'Екатеринбург', 'Самара',
          'London', 'Berlin', 'Paris', 'Praha', 'Riga', 'Tallinn', 'Helsinki']
products = ['чай', 'кофе', 'сахар', 'мука', 'paper', 'ink', 'diskettes', 'toner']
lorem = ('Клиент просил позвонить после обеда. Счёт оплачен частично, остаток до конца месяца. '
         'Delivery by rail, invoice in two copies. Скидка 5% при заказе свыше ста единиц. ')

table = dbf.Table(
    os.path.join(out, 'DEMO.DBF'),
    'ID N(6,0); NAME C(30); CITY C(20); PRODUCT C(12); QTY N(5,0); PRICE N(10,2); '
    'BALANCE N(12,2); SINCE D; ACTIVE L; NOTES M',
    codepage='cp866', dbf_type='db3')
table.open(dbf.READ_WRITE)
deleted = []
for i in range(1, rows + 1):
    if rng.random() < 0.6:
        name = rng.choice(last_ru) + ' ' + rng.choice(first_ru)
        city = rng.choice(cities[:6])
    else:
        name = rng.choice(first_en) + ' ' + rng.choice(last_en)
        city = rng.choice(cities[6:])
    qty = rng.randint(0, 500)
    price = round(rng.uniform(0.5, 999.99), 2)
    balance = round(rng.uniform(-50000, 250000), 2)
    since = datetime.date(1985, 1, 1) + datetime.timedelta(days=rng.randint(0, 14000))
    active = rng.random() < 0.7
    kind = i % 6
    if kind == 0:
        notes = ''
    elif kind == 1:
        notes = 'Звонить по вторникам.'
    elif kind == 2:
        notes = 'Line one\r\nLine two\r\nСтрока три'
    elif kind == 3:
        notes = (lorem * (2 + i % 5)).strip()
    elif kind == 4:
        notes = 'Заказ № %d: %s, %d шт.' % (1000 + i, rng.choice(products), qty)
    else:
        notes = 'Balance checked %s.\r\nОстаток: %.2f' % (since.isoformat(), balance)
    rec = (i, name, city, rng.choice(products), qty, price, balance, since, active, notes)
    if i % 23 == 0:  # blank values of every type
        rec = (i, name, '', '', None, None, None, None, None, '')
    table.append(rec)
    if i % 17 == 0:
        deleted.append(i - 1)
for n in deleted:
    dbf.delete(table[n])
table.close()

# Fixed last-update date, so the committed files do not change on a rerun.
with open(os.path.join(out, 'DEMO.DBF'), 'r+b') as f:
    f.seek(1)
    f.write(bytes([2025 - 1900, 1, 15]))
print('wrote %s: %d records, %d deleted' % (os.path.join(out, 'DEMO.DBF'), rows, len(deleted)))
